/*
 * Decompresses gzip data with ISA-L and checks it, either as a stream in arbitrary pieces or one
 * marked member at a time. GzipStream::Inflate wraps Step, a state machine that goes from between
 * members to header, deflate data and trailer and back, or into zero padding after the last
 * member; its state survives from call to call. A marked member carries its own byte length and
 * line count in the header's extra field, which ReadMemberMarks reads. InflateMarkedMember uses
 * them to unpack a whole member in one call, into a buffer of the size its trailer gives.
 */
#include "python/KORA/native/GzipInput.hh"

#include <isa-l/crc.h>
#include <isa-l/igzip_lib.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace KORA::Pipeline {
namespace {

constexpr unsigned char kFlagHeaderCrc = 0x02;
constexpr unsigned char kFlagExtra = 0x04;
constexpr unsigned char kFlagName = 0x08;
constexpr unsigned char kFlagComment = 0x10;
constexpr unsigned char kFlagsReserved = 0xe0;
constexpr std::size_t kFixedHeaderBytes = 10;
constexpr std::size_t kTrailerBytes = 8;
constexpr std::size_t kHeaderPiece = 4096;
// No writer puts names or extra fields this long in a header: a corrupt one
// is refused before it is gathered into memory.
constexpr std::size_t kHeaderBytesMax = 1 << 20;

// Each byte is widened before the shift, since shifting a byte of 0x80 or more by 24 as an int
// would reach the sign bit. The bytes 01 02 00 00 give 513.
std::uint32_t Little32(const unsigned char* bytes) {
  return static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8 |
         static_cast<std::uint32_t>(bytes[2]) << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
}

std::uint32_t Little16(const unsigned char* bytes) {
  return static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8;
}

[[noreturn]] void Invalid(const std::string& why) {
  throw std::runtime_error("not a valid gzip stream (" + why + ")");
}

/// The length of the member header that `header` starts with, 0 while it is
/// incomplete; throws where it is no gzip header (zlib's words for each fault).
std::size_t HeaderLength(const std::string& header) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(header.data());
  const std::size_t size = header.size();
  // Each byte is checked as soon as it is there, so input that is not gzip is refused on its first
  // byte instead of being gathered up to the ten of a fixed header.
  if ((size >= 1 && bytes[0] != 0x1f) || (size >= 2 && bytes[1] != 0x8b)) Invalid("incorrect header check");
  if (size >= 3 && bytes[2] != 8) Invalid("unknown compression method");
  if (size >= 4 && (bytes[3] & kFlagsReserved) != 0) Invalid("unknown header flags set");
  // 0 cannot be mistaken for a length, as a complete header has at least these ten bytes.
  if (size < kFixedHeaderBytes) return 0;
  const unsigned char flags = bytes[3];
  std::size_t at = kFixedHeaderBytes;
  if (flags & kFlagExtra) {
    if (size < at + 2) return 0;
    // An extra field of 12 bytes moves `at` from 10 to 24. The check that follows keeps `size -
    // at` from wrapping below.
    at += 2 + Little16(bytes + at);
    if (size < at) return 0;
  }
  // The name comes before the comment in a gzip header, each ended by a zero byte, so the order of
  // this list matters.
  for (const unsigned char flag : {kFlagName, kFlagComment}) {
    if (!(flags & flag)) continue;
    const void* end = std::memchr(bytes + at, 0, size - at);
    if (end == nullptr) return 0;
    at = static_cast<const unsigned char*>(end) - bytes + 1;
  }
  if (flags & kFlagHeaderCrc) {
    if (size < at + 2) return 0;
    // The header's check value is the low 16 bits of the CRC-32 over all the header bytes before
    // it.
    if ((crc32_gzip_refl(0, bytes, at) & 0xffff) != Little16(bytes + at)) Invalid("header crc mismatch");
    at += 2;
  }
  return at;
}

/// The newlines in the `size` bytes at `text`.
std::uint64_t CountLineEnds(const unsigned char* text, std::size_t size) {
  // Counts newline characters, not lines: "a\nb" gives 1, the unfinished end adding nothing.
  std::uint64_t count = 0;
  const unsigned char* end = text + size;
  while (text < end) {
    const void* found = std::memchr(text, '\n', end - text);
    if (found == nullptr) break;
    ++count;
    text = static_cast<const unsigned char*>(found) + 1;
  }
  return count;
}

[[noreturn]] void WrongLines(std::uint32_t marked, std::uint64_t counted) {
  Invalid("a member marked with " + std::to_string(marked) + " lines holds " + std::to_string(counted));
}

[[noreturn]] void WrongSize(std::uint32_t marked, std::uint64_t counted) {
  Invalid("a member marked as " + std::to_string(marked) + " bytes long is " + std::to_string(counted));
}

[[noreturn]] void DeflateFault(int result) {
  switch (result) {
    case ISAL_INVALID_BLOCK:
      Invalid("invalid deflate block");
    case ISAL_INVALID_SYMBOL:
      Invalid("invalid code in the deflate data");
    case ISAL_INVALID_LOOKBACK:
      Invalid("invalid distance too far back");
    default:
      Invalid("deflate data not read, ISA-L error " + std::to_string(result));
  }
}

}  // namespace

// The flags must be the extra flag alone, and the field must hold a single K S entry: 4 bytes of
// entry header and 8 of data make the 12 tested here. The marks are written only on success.
bool ReadMemberMarks(const unsigned char* head, std::size_t length, MemberMarks* marks) {
  if (length < kMarkedHeaderBytes || head[0] != 0x1f || head[1] != 0x8b || head[2] != 8 || head[3] != kFlagExtra ||
      Little16(head + 10) != 12 || head[12] != 'K' || head[13] != 'S' || Little16(head + 14) != 8) {
    return false;
  }
  marks->size = Little32(head + 16);
  marks->lines = Little32(head + 20);
  return true;
}

// The inflate state is left uninitialised here; BeginDeflate sets it up for each member.
GzipStream::GzipStream() : _state(new inflate_state) {}

GzipStream::~GzipStream() = default;

void GzipStream::BeginDeflate() {
  isal_inflate_init(_state.get());
  _state->crc_flag = ISAL_GZIP_NO_HDR;  // the CRC-32 of the text, checked against the trailer here
  // _member_bytes is not reset with these, because it already holds the length of the header just
  // read.
  _member_lines = _member_text = 0;
  _phase = Phase::kDeflate;
}

void GzipStream::CheckTrailer() {
  const auto* trailer = reinterpret_cast<const unsigned char*>(_held.data());
  if (Little32(trailer) != _state->crc) Invalid("incorrect data check");
  // The trailer stores the text's length modulo 2^32, hence the cast: a text of 5 GiB is stored as
  // 1 GiB.
  if (Little32(trailer + 4) != static_cast<std::uint32_t>(_member_text)) Invalid("incorrect length check");
  // Compared after the CRC and the length, so damaged text is reported as such before the marks
  // are judged.
  if (_marked && _marks.size != _member_bytes) WrongSize(_marks.size, _member_bytes);
  if (_marked && _marks.lines != _member_lines) WrongLines(_marks.lines, _member_lines);
}

std::size_t GzipStream::Inflate(const unsigned char* in, std::size_t in_length, unsigned char* out,
                                std::size_t out_capacity, std::size_t* consumed) {
  *consumed = 0;
  // Thrown before any input is looked at, with *consumed at 0.
  if (!_pending_error.empty()) {
    const std::string error = std::move(_pending_error);
    _pending_error.clear();
    throw std::runtime_error(error);
  }
  std::size_t written = 0;
  try {
    written = Step(in, in_length, out, out_capacity, consumed);
  } catch (const std::runtime_error& error) {
    // The text Step wrote before the fault is handed out first: the fault
    // waits for the next call.
    if (_written_before_fault == 0) throw;
    // If 500 bytes were written before a bad block, this call returns 500 and the next one throws.
    _pending_error = error.what();
    written = _written_before_fault;
  }
  _written_before_fault = 0;
  return written;
}

std::size_t GzipStream::Step(const unsigned char* in, std::size_t in_length, unsigned char* out,
                             std::size_t out_capacity, std::size_t* consumed) {
  std::size_t used = 0, written = 0;
  while (true) {
    _written_before_fault = written;
    switch (_phase) {
      case Phase::kBetween:
        if (used == in_length) return written;
        // Zeros count as padding only after a complete member; at the very start they go on to the
        // header check, which refuses them. Padding is never left again, so a further member after
        // it is refused too.
        if (in[used] == 0 && _members_ended > 0) {
          _phase = Phase::kPadding;
          continue;
        }
        _held.clear();
        _marked = false;
        _member_bytes = 0;
        _phase = Phase::kHeader;
        continue;
      case Phase::kPadding:
        while (used < in_length && in[used] == 0) ++used;
        *consumed = used;
        if (used < in_length) throw std::runtime_error("bytes other than zeros after the end of the gzip stream");
        return written;
      case Phase::kHeader: {
        // A piece at a time: a header is a few bytes, the input read at once may be megabytes.
        const std::size_t before = _held.size();
        const std::size_t take = std::min(in_length - used, kHeaderPiece);
        _held.append(reinterpret_cast<const char*>(in + used), take);
        const std::size_t length = HeaderLength(_held);
        if (length == 0) {
          used += take;
          *consumed = used;
          if (_held.size() > kHeaderBytesMax) Invalid("a member header longer than 1 MiB");
          if (used == in_length) return written;
          continue;
        }
        // _held may end beyond the header, but only the header's own bytes count as used. With 4
        // bytes held from the last call and a header of 10, 6 are used and the rest is read again
        // as deflate data.
        used += length - before;
        _member_bytes = length;
        const auto* head = reinterpret_cast<const unsigned char*>(_held.data());
        // The length must match exactly, so a header that goes on after the marks is treated as
        // unmarked.
        _marked = ReadMemberMarks(head, length, &_marks) && length == kMarkedHeaderBytes;
        BeginDeflate();
        *consumed = used;
        continue;
      }
      case Phase::kDeflate: {
        // Without room in `out` the deflate data does not advance, not even for an empty text, so
        // callers have to offer some capacity.
        if (written == out_capacity) return written;
        inflate_state& state = *_state;
        state.next_in = const_cast<unsigned char*>(in + used);
        // ISA-L counts in 32 bits; larger buffers are worked off in several rounds of the loop.
        state.avail_in = static_cast<std::uint32_t>(std::min<std::size_t>(in_length - used, UINT32_MAX));
        state.next_out = out + written;
        state.avail_out = static_cast<std::uint32_t>(std::min<std::size_t>(out_capacity - written, UINT32_MAX));
        const std::uint32_t in_before = state.avail_in, out_before = state.avail_out;
        const int result = isal_inflate(&state);
        const std::size_t took = in_before - state.avail_in, made = out_before - state.avail_out;
        if (_marked) _member_lines += CountLineEnds(out + written, made);
        used += took;
        written += made;
        _member_bytes += took;
        _member_text += made;
        *consumed = used;
        // Set before the fault check, so that text made by the failing call itself is still handed
        // out.
        _written_before_fault = written;
        if (result < 0) DeflateFault(result);
        if (state.block_state == ISAL_BLOCK_FINISH) {
          // ISA-L reads ahead into its bit buffer: the whole bytes left there
          // past the last block are the trailer's first (already counted).
          _held.clear();
          // With 19 bits left, the 3 odd ones are shifted out and 2 whole bytes go to _held, so
          // the trailer phase takes just 6 more from the input.
          const int bits = std::max(state.read_in_length, 0);
          const std::uint64_t ahead = state.read_in >> (bits % 8);
          for (int byte = 0; byte < bits / 8; ++byte) _held.push_back(static_cast<char>(ahead >> (8 * byte) & 0xff));
          _phase = Phase::kTrailer;
          continue;
        }
        // Going round again without progress would loop forever.
        if (took == 0 && made == 0) return written;  // it needs more input (or more room)
        continue;
      }
      case Phase::kTrailer: {
        const std::size_t take = std::min(kTrailerBytes - _held.size(), in_length - used);
        _held.append(reinterpret_cast<const char*>(in + used), take);
        used += take;
        _member_bytes += take;
        *consumed = used;
        if (_held.size() < kTrailerBytes) return written;
        CheckTrailer();
        ++_members_ended;
        _phase = Phase::kBetween;
        return written;  // the caller may look at what follows the member
      }
    }
  }
}

// Gives the text_capacity that InflateMarkedMember expects, from the last four bytes of the
// member. A member too short for header and trailer gives 0 and is refused there.
std::uint32_t MemberTextSize(const unsigned char* member, std::size_t length) {
  return length < kMarkedHeaderBytes + kTrailerBytes ? 0 : Little32(member + length - 4);
}

void InflateMarkedMember(const unsigned char* member, std::size_t length, unsigned char* text,
                         std::size_t text_capacity) {
  MemberMarks marks;
  if (!ReadMemberMarks(member, length, &marks)) Invalid("a member that is not marked where marked ones were");
  // The length test keeps the subtractions below from wrapping. As the length equals a 32-bit
  // mark, the cast for avail_in loses nothing either.
  if (marks.size != length || length < kMarkedHeaderBytes + kTrailerBytes) WrongSize(marks.size, length);
  const unsigned char* trailer = member + length - kTrailerBytes;
  // The caller's buffer must be exactly as long as the trailer says, which also makes the capacity
  // fit avail_out.
  if (Little32(trailer + 4) != text_capacity) Invalid("incorrect length check");
  unsigned char room = 0;  // an empty text still gets somewhere to point
  const std::unique_ptr<inflate_state> held(new inflate_state);  // tens of kilobytes: not on the stack
  inflate_state& state = *held;
  isal_inflate_init(&state);
  state.next_in = const_cast<unsigned char*>(member + kMarkedHeaderBytes);
  state.avail_in = static_cast<std::uint32_t>(length - kMarkedHeaderBytes - kTrailerBytes);
  state.next_out = text_capacity ? text : &room;
  state.avail_out = static_cast<std::uint32_t>(text_capacity);
  const int result = isal_inflate_stateless(&state);
  if (result == ISAL_OUT_OVERFLOW) Invalid("incorrect length check");
  if (result == ISAL_END_INPUT) Invalid("the member's deflate data ends before its end");
  if (result < 0 || result != ISAL_DECOMP_OK) DeflateFault(result);
  // Catches data that ends properly but fills less than the buffer, before the CRC would read the
  // unwritten rest.
  if (state.total_out != text_capacity) Invalid("incorrect length check");
  if (crc32_gzip_refl(0, text, text_capacity) != Little32(trailer)) Invalid("incorrect data check");
  const std::uint64_t lines = CountLineEnds(text, text_capacity);
  if (lines != marks.lines) WrongLines(marks.lines, lines);
  // Each marked member has to hold whole lines, so its text can be split into lines without its
  // neighbours.
  if (text_capacity != 0 && text[text_capacity - 1] != '\n') Invalid("a marked member whose text ends inside a line");
}

}  // namespace KORA::Pipeline
