#include "framework/interfaces/JsonWrapper.hh"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <sstream>
#include <utility>
#include <vector>

#include <json/reader.h>
#include <json/writer.h>
#include <rapidjson/reader.h>

#include "framework/api/Exception.hh"
#include "framework/interfaces/DataStructure/KnownMembers.hh"
#include "framework/interfaces/StackRoom.hh"
#include "platform/libKoraCpp/interfaces/JsonDocumentBuilder.hh"
#include "platform/libKoraCpp/interfaces/JsonPointer.hh"

namespace JsonWrapper {
namespace {

/// A new reader of texts nested up to `levels` deep.
Json::CharReader* NewReader(int levels) {
  Json::CharReaderBuilder builder;
  builder["allowSpecialFloats"] = true;  // NaN, Infinity, -Infinity as Python writes them
  builder["failIfExtra"] = true;         // trailing garbage is an error
  builder["stackLimit"] = levels;
  // Comments kept in a document would be written back by the writer and
  // break its one-line output; they are read past and dropped.
  builder["collectComments"] = false;
  return builder.newCharReader();
}

/// The reader, made once a thread (a CharReader keeps parse state).
Json::CharReader& Reader() {
  thread_local const std::unique_ptr<Json::CharReader> reader(NewReader(kNestingLimit));
  return *reader;
}

/// The writer, made once a thread.
Json::StreamWriter& Writer() {
  thread_local const std::unique_ptr<Json::StreamWriter> writer = [] {
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    builder["commentStyle"] = "None";
    builder["precision"] = 17;
    builder["precisionType"] = "significant";
    builder["useSpecialFloats"] = true;
    // Non-ASCII characters are written as \u escapes: plain ASCII text that
    // any reader, Python's json included, decodes back to the same string.
    builder["emitUTF8"] = false;
    return std::unique_ptr<Json::StreamWriter>(builder.newStreamWriter());
  }();
  return *writer;
}

// --- The stack JsonCpp's recursions take, which cannot check for themselves.

/// A text of `levels` nested arrays, or of objects when `context` is set.
std::string NestedText(std::size_t levels, const void* context) {
  const bool objects = context != nullptr;
  std::string text;
  text.reserve(levels * 6);
  for (std::size_t level = 1; level < levels; ++level) text += objects ? "{\"a\":" : "[";
  text += objects ? "{}" : "[]";
  for (std::size_t level = 1; level < levels; ++level) text += objects ? '}' : ']';
  return text;
}

/// JsonCpp's reader on `levels` nested arrays, or objects.
void ReadNested(std::size_t levels, void* context) {
  const std::string text = NestedText(levels, context);
  Json::CharReaderBuilder builder;
  builder["stackLimit"] = static_cast<int>(levels) + 1;
  const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  Json::Value value;
  std::string errors;
  reader->parse(text.data(), text.data() + text.size(), &value, &errors);
}

/// A document of `levels` nested arrays, or objects, copied, written and
/// freed by JsonCpp (made without a recursion).
void CopyWriteAndFreeNested(std::size_t levels, void* context) {
  const bool objects = context != nullptr;
  Json::Value root(objects ? Json::objectValue : Json::arrayValue);
  Json::Value* inner = &root;
  for (std::size_t level = 1; level < levels; ++level) {
    Json::Value element(objects ? Json::objectValue : Json::arrayValue);
    inner = objects ? &((*inner)["a"] = std::move(element)) : &inner->append(std::move(element));
  }
  const Json::Value copy(root);
  JsonToString(copy);
}

/// The bytes a level of `recurse` takes, of nested arrays or of objects,
/// whichever takes more.
std::size_t MeasuredLevel(void (*recurse)(std::size_t, void*)) {
  static int objects = 1;
  return std::max(KORA::StackRoom::BytesPerLevel(recurse, nullptr),
                  KORA::StackRoom::BytesPerLevel(recurse, &objects));
}

/// How many levels, up to kNestingLimit, of a recursion of JsonCpp that
/// takes `measured()` bytes a level the stack left holds. Measured only for
/// a stack that might not hold kNestingLimit levels of any.
int LevelsHere(std::size_t (*measured)()) {
  constexpr std::size_t kMostPerLevel = 4096;
  const std::size_t left = KORA::StackRoom::Left();
  if (left == SIZE_MAX ||
      left >= KORA::StackRoom::kMargin + static_cast<std::size_t>(kNestingLimit) * kMostPerLevel) {
    return kNestingLimit;
  }
  return static_cast<int>(
      std::min(KORA::StackRoom::Levels(measured()), static_cast<std::size_t>(kNestingLimit)));
}

std::size_t ReaderLevel() {
  static const std::size_t bytes = MeasuredLevel(ReadNested);
  return bytes;
}

std::size_t DocumentLevel() {
  static const std::size_t bytes = MeasuredLevel(CopyWriteAndFreeNested);
  return bytes;
}

[[noreturn]] void ThrowParseFailure(std::string parser_message) {
  while (!parser_message.empty() &&
         (parser_message.back() == '\n' || parser_message.back() == ' ')) {
    parser_message.pop_back();
  }
  throw KORA::Exceptions::Exception(KORA::Exceptions::recoverable,
                                    "Failed to parse JSON: " + parser_message,
                                    "JsonWrapper::StringToJson");
}

}  // namespace

int NestingLimitHere() { return LevelsHere(DocumentLevel); }

bool NestsDeeper(const Json::Value& value, std::size_t levels) {
  std::vector<std::pair<const Json::Value*, std::size_t>> pending{{&value, 1}};
  while (!pending.empty()) {
    const auto [here, level] = pending.back();
    pending.pop_back();
    if (level > levels) return true;
    if (here->isArray() || here->isObject()) {
      for (const Json::Value& element : *here) pending.emplace_back(&element, level + 1);
    }
  }
  return false;
}

namespace {

/// Whether one of the eight bytes of `word` is zero.
constexpr bool HasZeroByte(std::uint64_t word) {
  return ((word - 0x0101010101010101ull) & ~word & 0x8080808080808080ull) != 0;
}

/// The offset of the first of the `size` bytes at `text` that is not part of
/// well-formed UTF-8, or that is a NUL when kRefuseNul, or std::string::npos
/// when there is none. When kCopy, the bytes before that offset are copied to
/// `copy` as they are read (all of them when there is none).
template <bool kRefuseNul, bool kCopy>
std::string::size_type ScanUtf8(const char* text, std::size_t size, char* copy) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(text);
  std::string::size_type i = 0;
  while (i < size) {
    // Plain ASCII, the bulk of a spill, eight bytes at a time.
    while (size - i >= 8) {
      std::uint64_t word;
      std::memcpy(&word, bytes + i, sizeof word);
      if ((word & 0x8080808080808080ull) != 0 || (kRefuseNul && HasZeroByte(word))) break;
      if (kCopy) std::memcpy(copy + i, &word, sizeof word);
      i += 8;
    }
    if (i == size) break;
    const unsigned char lead = bytes[i];
    if (lead < 0x80) {
      if (kRefuseNul && lead == 0) return i;
      if (kCopy) copy[i] = static_cast<char>(lead);
      ++i;
      continue;
    }
    int length = 0;
    unsigned char low = 0x80, high = 0xBF;  // range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      if (lead == 0xE0) low = 0xA0;   // overlong
      if (lead == 0xED) high = 0x9F;  // surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      if (lead == 0xF0) low = 0x90;   // overlong
      if (lead == 0xF4) high = 0x8F;  // past U+10FFFF
    } else {
      return i;
    }
    if (size - i < static_cast<std::string::size_type>(length) || bytes[i + 1] < low ||
        bytes[i + 1] > high) {
      return i;
    }
    for (int k = 2; k < length; ++k) {
      if ((bytes[i + k] & 0xC0) != 0x80) return i;
    }
    if (kCopy) std::memcpy(copy + i, bytes + i, static_cast<std::size_t>(length));
    i += length;
  }
  return std::string::npos;
}

}  // namespace

std::string::size_type FirstInvalidUtf8(const char* text, std::size_t size) {
  return ScanUtf8<false, false>(text, size, nullptr);
}

std::string NulsEscaped(std::string_view text) {
  std::string escaped;
  escaped.reserve(text.size());
  for (const char c : text) {
    if (c == '\0') {
      escaped += "\\u0000";
    } else {
      escaped += c;
    }
  }
  return escaped;
}

namespace detail {

/// Whether `bytes` hold a surrogate code point (U+D800 to U+DFFF) as three
/// bytes. Parsers decode a lone surrogate escape to these bytes, which no
/// well-formed UTF-8 text holds.
bool HoldsSurrogate(const char* bytes, std::size_t length) {
  const char* c = bytes;
  const char* const end = bytes + length;
  while ((c = static_cast<const char*>(std::memchr(c, '\xED', static_cast<std::size_t>(end - c))))) {
    if (end - c >= 2 && static_cast<unsigned char>(c[1]) >= 0xA0) return true;
    ++c;
  }
  return false;
}

bool CopyUtf8WithoutNul(const char* text, std::size_t size, char* copy) {
  return ScanUtf8<true, true>(text, size, copy) == std::string::npos;
}

[[noreturn]] void ThrowLoneSurrogate(const std::string& path, const std::string& escape) {
  ThrowParseFailure(path + ": lone surrogate " + escape + ", which no UTF-8 text holds");
}

[[noreturn]] void ThrowIntegerOutOfRange(const std::string& path) {
  ThrowParseFailure(path +
                    ": integer beyond the range of a document's integers, -2^63 to 2^64 - 1");
}

/// Whether the digits [digits, end) (a magnitude, leading zeros allowed) fit
/// an Int64 when `negative`, a UInt64 otherwise; the value in `magnitude`.
bool IntegerFits(const char* digits, const char* end, bool negative, std::uint64_t& magnitude) {
  const std::uint64_t limit =
      negative ? std::uint64_t(1) << 63 : std::numeric_limits<std::uint64_t>::max();
  magnitude = 0;
  for (const char* c = digits; c != end; ++c) {
    const auto digit = static_cast<std::uint64_t>(*c - '0');
    if (magnitude > (limit - digit) / 10) return false;
    magnitude = magnitude * 10 + digit;
  }
  return true;
}

/// Decodes a number token as JsonCpp's reader does: digits alone make an
/// integer (Int64 when it fits, then UInt64; "-0" is the integer 0), anything
/// else a double; NaN, Infinity and -Infinity are the special floats. An
/// integer that neither holds is out of range: JsonCpp makes it the nearest
/// double, another number of another type, which `number` then holds.
Number DecodeNumber(const char* begin, std::size_t length, DecodedNumber& number) {
  const char* const end = begin + length;
  if (length == 3 && std::memcmp(begin, "NaN", 3) == 0) {
    number.SetReal(std::numeric_limits<double>::quiet_NaN());
    return Number::kDecoded;
  }
  if (length == 8 && std::memcmp(begin, "Infinity", 8) == 0) {
    number.SetReal(std::numeric_limits<double>::infinity());
    return Number::kDecoded;
  }
  if (length == 9 && std::memcmp(begin, "-Infinity", 9) == 0) {
    number.SetReal(-std::numeric_limits<double>::infinity());
    return Number::kDecoded;
  }
  const bool negative = length > 0 && *begin == '-';
  const char* const digits = negative ? begin + 1 : begin;
  bool integral = digits != end;
  for (const char* c = digits; c != end && integral; ++c) {
    integral = *c >= '0' && *c <= '9';
  }
  if (integral) {
    std::uint64_t magnitude = 0;
    if (!IntegerFits(digits, end, negative, magnitude)) {
      double nearest = 0.0;
      if (std::from_chars(begin, end, nearest).ec == std::errc::result_out_of_range) {
        nearest = negative ? -std::numeric_limits<double>::infinity()
                           : std::numeric_limits<double>::infinity();
      }
      number.SetReal(nearest);
      return Number::kOutOfRange;
    }
    if (negative) {
      number.SetInt64(magnitude == (std::uint64_t(1) << 63)
                          ? std::numeric_limits<Json::Int64>::min()
                          : -static_cast<Json::Int64>(magnitude));
    } else if (magnitude <= static_cast<std::uint64_t>(std::numeric_limits<Json::Int64>::max())) {
      number.SetInt64(static_cast<Json::Int64>(magnitude));
    } else {
      number.SetUInt64(static_cast<Json::UInt64>(magnitude));
    }
    return Number::kDecoded;
  }
  // Another spelling of a special float ("-NaN", "Inf", "infinity") needs
  // no scan of its own: from_chars reads every token holding an N or an I
  // either not at all or as a float that is not finite, refused alike.
  double value = 0.0;
  const std::from_chars_result result = std::from_chars(begin, end, value);
  if (result.ec != std::errc() || result.ptr != end || !std::isfinite(value)) {
    return Number::kUndecoded;
  }
  number.SetReal(value);
  return Number::kDecoded;
}

Number DecodeNumber(const char* begin, std::size_t length, Json::Value& number) {
  DecodedNumber decoded;
  const Number result = DecodeNumber(begin, length, decoded);
  if (result == Number::kDecoded) {
    // Only the payload: cheaper than a move assignment, which also moves
    // comments and offsets a parsed value does not have.
    Json::Value value = decoded.ToValue();
    number.swapPayload(value);
  }
  return result;
}

namespace {

/// A member name kept for good, in StaticName's table.
struct KeptName {
  std::uint32_t hash;
  std::uint32_t length;
  char text[64 + 1];  // NUL-terminated, no NUL inside
};

constexpr std::size_t kLongestKeptName = sizeof(KeptName::text) - 1;
constexpr std::size_t kKeptNameSlots = 8192;  // a power of two
constexpr std::uint32_t kMostKeptNames = kKeptNameSlots / 2;

// Open addressing without locks: a slot, once set, never changes, so a
// reader needs only the acquire load of a slot. The names are never freed.
std::atomic<const KeptName*> kept_names[kKeptNameSlots];
std::atomic<std::uint32_t> kept_name_count{0};

/// The kept name equal to [name, name + length), kept now if need be; null
/// for a name holding a NUL, a long one, or a new one once the table is full.
const char* KeepName(const char* name, std::size_t length) {
  if (length > kLongestKeptName) return nullptr;
  std::uint32_t hash = 2166136261u;  // FNV-1a
  for (std::size_t i = 0; i < length; ++i) {
    if (name[i] == '\0') return nullptr;  // JsonCpp reads a static name up to its NUL
    hash = (hash ^ static_cast<unsigned char>(name[i])) * 16777619u;
  }
  for (std::size_t probe = 0, slot = hash & (kKeptNameSlots - 1); probe < kKeptNameSlots;
       ++probe, slot = (slot + 1) & (kKeptNameSlots - 1)) {
    const KeptName* kept = kept_names[slot].load(std::memory_order_acquire);
    if (kept == nullptr) {
      if (kept_name_count.load(std::memory_order_relaxed) >= kMostKeptNames) return nullptr;
      auto fresh = std::make_unique<KeptName>();
      fresh->hash = hash;
      fresh->length = static_cast<std::uint32_t>(length);
      std::memcpy(fresh->text, name, length);
      fresh->text[length] = '\0';
      if (kept_names[slot].compare_exchange_strong(kept, fresh.get(), std::memory_order_acq_rel,
                                                   std::memory_order_acquire)) {
        kept_name_count.fetch_add(1, std::memory_order_relaxed);
        return fresh.release()->text;  // the table's for good
      }
      // Another thread took the slot first: `kept` is its name.
    }
    if (kept->hash == hash && kept->length == length && std::memcmp(kept->text, name, length) == 0) {
      return kept->text;
    }
  }
  return nullptr;
}

/// Keeps the member names of the spill format (docs/spill-format.md) before
/// any other, so that they are kept even once the table is full: those its
/// classes know (KnownMembers) and those of an error record.
bool KeepFormatNames() {
  for (std::size_t index = 0; index < KORA::kMemberNameCount; ++index) {
    const std::string_view name = KORA::MemberText(static_cast<KORA::MemberName>(index));
    KeepName(name.data(), name.size());
  }
  static const char* const kErrorRecordNames[] = {"type", "message", "location"};
  for (const char* name : kErrorRecordNames) KeepName(name, std::strlen(name));
  return true;
}

}  // namespace

/// A member name kept for good, for a document to hold as one of JsonCpp's
/// static strings: a spill has thousands of members, most of a few dozen
/// names, and a copied name costs an allocation in every object holding it
/// (and in every copy of the object).
const char* StaticName(const char* name, std::size_t length) {
  static const bool format_names_kept = KeepFormatNames();
  (void)format_names_kept;
  return KeepName(name, length);
}

}  // namespace detail

namespace {

using namespace detail;

void ThrowIfLoneSurrogate(const std::string& text);

/// Parses `text` into `root` with rapidjson, accepting only texts that
/// JsonCpp's reader accepts, with the same document. Returns false (`root`
/// then holding anything) for every text it refuses or does not handle, for
/// JsonCpp to decide: comments, trailing commas, a byte-order mark, raw
/// control characters in strings, NUL bytes, JsonCpp's laxer numbers ("01",
/// "1.", "-"), and every malformed text. Throws for a text refused beyond
/// JsonCpp, with the path of the fault: an integer out of range, a lone
/// surrogate escape (also one rapidjson refuses itself); and for a text
/// nested past the limit (NestingLimitHere), as JsonCpp refuses it.
bool FastParse(const std::string& text, Json::Value& root, ReadsAsReal reads_as_real) {
  if (std::memchr(text.data(), '\0', text.size()) != nullptr) {
    return false;  // rapidjson would end the text at the NUL
  }
  constexpr unsigned kFlags =
      rapidjson::kParseNumbersAsStringsFlag | rapidjson::kParseNanAndInfFlag;
  rapidjson::Reader reader;
  JsonDocumentBuilder builder(root, 0, reads_as_real);
  builder.LimitNesting(static_cast<std::size_t>(NestingLimitHere()));
  rapidjson::StringStream stream(text.c_str());
  const rapidjson::ParseResult result = reader.Parse<kFlags>(stream, builder);
  if (!result.IsError()) {
    return true;
  }
  builder.ThrowFault();
  // All before the value too deep was read: JsonCpp reads as far and then
  // refuses the text for its nesting, and needs more stack for it.
  if (builder.TooDeep()) ThrowParseFailure(kTooDeep);
  if (builder.SawLoneSurrogate() || result.Code() == rapidjson::kParseErrorStringUnicodeSurrogateInvalid) {
    ThrowIfLoneSurrogate(text);
  }
  return false;
}

constexpr char kCommentEnd[] = "*/";

bool IsHex4(const char* hex) {
  for (int k = 0; k < 4; ++k) {
    if (!std::isxdigit(static_cast<unsigned char>(hex[k]))) return false;
  }
  return true;
}

unsigned Hex4(const char* hex) {
  unsigned code = 0;
  for (int k = 0; k < 4; ++k) {
    const char c = hex[k];
    code = code * 16 + static_cast<unsigned>(c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10);
  }
  return code;
}

void AppendUtf8(std::string& text, unsigned code) {
  if (code < 0x80) {
    text += static_cast<char>(code);
  } else if (code < 0x800) {
    text += static_cast<char>(0xC0 | (code >> 6));
    text += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    text += static_cast<char>(0xE0 | (code >> 12));
    text += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    text += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    text += static_cast<char>(0xF0 | (code >> 18));
    text += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    text += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    text += static_cast<char>(0x80 | (code & 0x3F));
  }
}

/// Whether `text` has a \\u escape of a surrogate, lone or not.
bool HoldsEscape(const std::string& text) {
  for (std::size_t at = text.find("\\u"); at != std::string::npos; at = text.find("\\u", at + 2)) {
    if (text.size() - at >= 3 && (text[at + 2] == 'd' || text[at + 2] == 'D')) return true;
  }
  return false;
}

/// Refuses the first lone surrogate escape of `text` (a high one not
/// followed by a low one, or a low one alone), with the JSON Pointer of the
/// member it is in or names. The text is tokenized as JsonCpp tokenizes it
/// (strings, comments, the punctuation between them), whether it is
/// well-formed or not: the path is that of the text read so far.
void ThrowIfLoneSurrogate(const std::string& text) {
  struct Open {
    bool object;
    std::size_t index;  // of the element, in a list
    std::string key;    // the name of the member, decoded, in an object
    bool expect_key;
  };
  std::vector<Open> open;
  const char* const begin = text.data();
  const char* const end = begin + text.size();
  const char* c = begin;
  while (c < end) {
    switch (*c) {
      case '{':
      case '[':
        // Past the nesting limit the text is refused for its nesting: the
        // scan stops rather than hold a level for each of its bytes.
        if (open.size() >= static_cast<std::size_t>(kNestingLimit)) return;
        open.push_back(Open{*c == '{', 0, std::string(), *c == '{'});
        ++c;
        continue;
      case '}':
      case ']':
        if (!open.empty()) open.pop_back();
        ++c;
        continue;
      case ',':
        if (!open.empty()) {
          if (open.back().object) {
            open.back().expect_key = true;
          } else {
            ++open.back().index;
          }
        }
        ++c;
        continue;
      case '/':
        if (end - c >= 2 && c[1] == '*') {
          const char* close = std::search(c + 2, end, kCommentEnd, kCommentEnd + 2);
          c = close == end ? end : close + 2;
        } else if (end - c >= 2 && c[1] == '/') {
          while (c < end && *c != '\n' && *c != '\r') ++c;
        } else {
          ++c;
        }
        continue;
      case '"':
        break;
      default:
        ++c;
        continue;
    }
    const bool is_key = !open.empty() && open.back().object && open.back().expect_key;
    std::string decoded;  // a lone surrogate kept as its escape
    std::string lone;
    for (++c; c < end && *c != '"';) {
      if (*c != '\\') {
        decoded += *c++;
        continue;
      }
      if (end - c >= 6 && c[1] == 'u' && IsHex4(c + 2)) {
        const unsigned code = Hex4(c + 2);
        if (code >= 0xD800 && code <= 0xDBFF && end - c >= 12 && c[6] == '\\' && c[7] == 'u' &&
            IsHex4(c + 8) && Hex4(c + 8) >= 0xDC00 && Hex4(c + 8) <= 0xDFFF) {
          AppendUtf8(decoded, 0x10000 + ((code & 0x3FF) << 10) + (Hex4(c + 8) & 0x3FF));
          c += 12;
        } else if (code >= 0xD800 && code <= 0xDFFF) {
          if (lone.empty()) lone.assign(c, 6);
          decoded.append(c, 6);
          c += 6;
        } else {
          AppendUtf8(decoded, code);
          c += 6;
        }
        continue;
      }
      if (end - c < 2) break;
      switch (c[1]) {
        case 'b': decoded += '\b'; break;
        case 'f': decoded += '\f'; break;
        case 'n': decoded += '\n'; break;
        case 'r': decoded += '\r'; break;
        case 't': decoded += '\t'; break;
        default: decoded += c[1];
      }
      c += 2;
    }
    ++c;
    if (is_key) {
      open.back().key = decoded;
      open.back().expect_key = false;
    }
    if (!lone.empty()) {
      std::string path = "#";
      for (const Open& level : open) {
        path += '/';
        path += level.object ? PointerToken(level.key.data(), level.key.size())
                             : std::to_string(level.index);
      }
      ThrowLoneSurrogate(path, lone);
    }
  }
}

/// The JSON Pointer of the value of `root` (read by JsonCpp, which notes
/// each value's offsets) whose text holds `offset`, or of the member whose
/// name holds it.
std::string PathAt(const Json::Value& root, std::ptrdiff_t offset) {
  std::string path = "#";
  const Json::Value* value = &root;
  while (value->isArray() || value->isObject()) {
    const Json::Value* inside = nullptr;
    Json::ValueConstIterator named = value->end();  // the member after `offset`, for a name
    for (auto member = value->begin(); member != value->end(); ++member) {
      if (member->getOffsetStart() <= offset && offset < member->getOffsetLimit()) {
        inside = &*member;
        named = member;
        break;
      }
      if (member->getOffsetStart() > offset &&
          (named == value->end() || member->getOffsetStart() < named->getOffsetStart())) {
        named = member;
      }
    }
    if (named == value->end() || (inside == nullptr && value->isArray())) break;
    path += '/';
    if (value->isArray()) {
      path += std::to_string(named.index());
    } else {
      const char* end = nullptr;
      const char* name = named.memberName(&end);
      path += PointerToken(name, static_cast<std::size_t>(end - name));
    }
    if (inside == nullptr) break;  // the offset is in the name
    value = inside;
  }
  return path;
}

/// Line and column of `offset` in `text`, as JsonCpp's messages give them.
std::string LineAndColumn(const std::string& text, std::size_t offset) {
  int line = 1;
  std::size_t line_start = 0;
  for (std::size_t i = 0; i < offset && i < text.size(); ++i) {
    if (text[i] == '\r' || text[i] == '\n') {
      if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
      ++line;
      line_start = i + 1;
    }
  }
  return "Line " + std::to_string(line) + ", Column " + std::to_string(offset - line_start + 1);
}

/// Refuses, in a text that JsonCpp's reader accepted as `root`, what
/// StringToJson refuses beyond JsonCpp in its numbers: a token without
/// digits ("-", which JsonCpp reads as 0), an integer out of range (which it
/// makes a double) but where `reads_as_real` says a double is read. The text
/// is tokenized as JsonCpp tokenizes it: strings, comments, and numbers
/// between them.
void CheckJsonCppNumbers(const std::string& text, const Json::Value& root,
                         ReadsAsReal reads_as_real) {
  const char* const begin = text.data();
  const char* const end = begin + text.size();
  const char* c = begin;
  while (c < end) {
    if (*c == '"') {
      for (++c; c < end && *c != '"'; ++c) {
        if (*c == '\\') ++c;  // the escaped character
      }
      ++c;
    } else if (*c == '/' && end - c >= 2 && c[1] == '*') {
      const char* close = std::search(c + 2, end, kCommentEnd, kCommentEnd + 2);
      c = close == end ? end : close + 2;
    } else if (*c == '/' && end - c >= 2 && c[1] == '/') {
      while (c < end && *c != '\n' && *c != '\r') ++c;
    } else if (*c == '-' || (*c >= '0' && *c <= '9')) {
      const char* const start = c;
      const bool negative = *c == '-';
      if (negative) ++c;
      if (negative && c < end && *c == 'I') {
        c += std::min<std::ptrdiff_t>(8, end - c);  // -Infinity
        continue;
      }
      const char* const digits = c;
      while (c < end && *c >= '0' && *c <= '9') ++c;
      const char* const integral_end = c;
      bool has_digit = integral_end != digits;
      bool integral = true;
      if (c < end && *c == '.') {
        integral = false;
        for (++c; c < end && *c >= '0' && *c <= '9'; ++c) has_digit = true;
      }
      if (c < end && (*c == 'e' || *c == 'E')) {
        integral = false;
        ++c;
        if (c < end && (*c == '+' || *c == '-')) ++c;
        while (c < end && *c >= '0' && *c <= '9') ++c;
      }
      std::uint64_t magnitude = 0;
      if (!has_digit) {
        ThrowParseFailure("* " + LineAndColumn(text, static_cast<std::size_t>(start - begin)) +
                          "\n  '" + std::string(start, c) + "' is not a number.");
      }
      if (integral && !IntegerFits(digits, integral_end, negative, magnitude)) {
        const std::string path = PathAt(root, start - begin);
        if (reads_as_real == nullptr || !reads_as_real(path)) ThrowIntegerOutOfRange(path);
      }
    } else {
      ++c;
    }
  }
}

}  // namespace

Json::Value StringToJson(const std::string& text) { return StringToJson(text, nullptr); }

Json::Value StringToJson(const std::string& text, ReadsAsReal reads_as_real) {
  // JsonCpp takes any bytes inside a string, but the writer can only write
  // UTF-8 back: other bytes would come out as U+FFFD, and two member names
  // that differ only there would then collide. Such a text is refused.
  const std::string::size_type invalid = FirstInvalidUtf8(text.data(), text.size());
  if (invalid != std::string::npos) {
    ThrowParseFailure("invalid UTF-8 at byte " + std::to_string(invalid));
  }
  Json::Value root;
  if (FastParse(text, root, reads_as_real)) {
    return root;
  }
  // Refused by the fast parser, or outside what it handles: JsonCpp's reader
  // has the last word, with its own value or its own message, but for what
  // it would change silently (lone surrogates, numbers).
  if (HoldsEscape(text)) {
    ThrowIfLoneSurrogate(text);
  }
  root = Json::Value();
  std::string errors;
  bool parsed = false;
  try {
    // JsonCpp's reader recurses a level for each container, taking more
    // stack than the document it makes: on a stack that holds fewer levels
    // than kNestingLimit it gets a reader limited to those.
    const int levels = std::min(NestingLimitHere(), LevelsHere(ReaderLevel));
    if (levels >= kNestingLimit) {
      parsed = Reader().parse(text.data(), text.data() + text.size(), &root, &errors);
    } else {
      const std::unique_ptr<Json::CharReader> limited(NewReader(levels));
      parsed = limited->parse(text.data(), text.data() + text.size(), &root, &errors);
    }
  } catch (const Json::Exception& exc) {
    // JsonCpp throws rather than reports when the nesting limit is passed.
    ThrowParseFailure(exc.what());
  }
  if (!parsed) {
    ThrowParseFailure(errors);
  }
  CheckJsonCppNumbers(text, root, reads_as_real);
  return root;
}

std::string JsonToString(const Json::Value& value) {
  std::ostringstream text;
  Writer().write(value, &text);
  return text.str();
}

}  // namespace JsonWrapper
