#ifndef KORA_PYTHON_KORA_NATIVE_GZIPINPUT_HH
#define KORA_PYTHON_KORA_NATIVE_GZIPINPUT_HH

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

struct inflate_state;

namespace KORA::Pipeline {

/// The sizes a marked gzip member carries in its header (the "KS" extra
/// subfield): its total bytes, header to trailer, and the newlines of its text.
struct MemberMarks {
  std::uint32_t size = 0;
  std::uint32_t lines = 0;
};

/// Bytes of a marked member's header: the fixed ten, XLEN and its subfield.
constexpr std::size_t kMarkedHeaderBytes = 24;

/// Whether the `length` bytes at `head` start a marked member (FLG exactly
/// FEXTRA, XLEN 12, subfield 'K' 'S' of length 8); its marks into `marks`.
bool ReadMemberMarks(const unsigned char* head, std::size_t length, MemberMarks* marks);

/// A gzip file inflated as it is read, member after member, with ISA-L:
/// each header parsed, each member's CRC-32 and ISIZE checked at its trailer,
/// and a marked member's size and line count too; zero bytes after a member
/// are padding to the end. Memory stays within its state whatever the file.
/// Failures throw std::runtime_error with the whole message ("not a valid
/// gzip stream (...)", "bytes other than zeros after the end of ...").
class GzipStream {
 public:
  GzipStream();
  ~GzipStream();
  GzipStream(const GzipStream&) = delete;
  GzipStream& operator=(const GzipStream&) = delete;

  /// Inflates from the `in_length` bytes at `in` into the `out_capacity`
  /// bytes at `out`; returns the bytes written and sets `*consumed` to the
  /// input bytes used. Stops at the end of each member, so that a caller can
  /// look at what follows. A fault found after some text was written is
  /// thrown by the next call, so that the text before it is handed out.
  std::size_t Inflate(const unsigned char* in, std::size_t in_length, unsigned char* out,
                      std::size_t out_capacity, std::size_t* consumed);

  /// Notes that a member was read apart (whole, by InflateMarkedMember) at
  /// the point the stream stands: zero padding may follow it.
  void PassMember() { ++_members_ended; }

  /// Whether a member was begun and has not ended: the input may not end here.
  bool InsideMember() const { return _phase != Phase::kBetween && _phase != Phase::kPadding; }
  /// Whether the stream stands between members (or before the first one).
  bool BetweenMembers() const { return _phase == Phase::kBetween; }

 private:
  enum class Phase { kBetween, kHeader, kDeflate, kTrailer, kPadding };

  std::size_t Step(const unsigned char* in, std::size_t in_length, unsigned char* out, std::size_t out_capacity,
                   std::size_t* consumed);
  void BeginDeflate();
  void CheckTrailer();

  std::unique_ptr<inflate_state> _state;
  Phase _phase = Phase::kBetween;
  std::string _held;            // the header or trailer bytes gathered so far
  bool _marked = false;         // the member being read is marked
  MemberMarks _marks;
  std::uint64_t _member_bytes = 0;  // bytes of the member read so far
  std::uint64_t _member_lines = 0;  // newlines of its text so far (a marked member's)
  std::uint64_t _member_text = 0;   // bytes of its text so far
  std::uint64_t _members_ended = 0;
  std::size_t _written_before_fault = 0;  // text written in the current call before a fault
  std::string _pending_error;   // a fault found after text was written in the same call
};

/// The text of one whole marked member, the `length` bytes at `member`
/// (header to trailer), inflated into `text` (room for `text_capacity` bytes,
/// which must be its ISIZE); checks its marks, CRC-32, ISIZE, line count and
/// that it ends with a line end. Throws std::runtime_error naming the fault.
void InflateMarkedMember(const unsigned char* member, std::size_t length, unsigned char* text,
                         std::size_t text_capacity);

/// The ISIZE field of the whole member of `length` bytes at `member` (its
/// last four bytes): the bytes of its text, modulo 2^32.
std::uint32_t MemberTextSize(const unsigned char* member, std::size_t length);

}  // namespace KORA::Pipeline

#endif
