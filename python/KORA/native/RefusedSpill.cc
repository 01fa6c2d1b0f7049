#include "python/KORA/native/RefusedSpill.hh"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <stdexcept>
#include <unordered_map>
#include <utility>
#include <vector>

#include "framework/interfaces/JsonWrapper.hh"

namespace KORA::Pipeline {
namespace {

using namespace std::string_view_literals;

constexpr std::string_view kModuleName = "MapCppTrackerPRSeed";

/// How the module's output begins when the framework's reader refused the
/// spill's text: its two readers' records.
constexpr std::string_view kRefusals[] = {
    R"({"errors":{"MapCppTrackerPRSeed":[{"location":"JsonWrapper::StringToJson")",
    R"({"errors":{"MapCppTrackerPRSeed":[{"location":"JsonCppSpillConverter::_convert")",
};

constexpr std::size_t kNone = std::string_view::npos;

/// The most digits of an integer that Python reads from text (its default
/// int_max_str_digits): json refuses a longer one.
constexpr std::size_t kIntegerDigits = 4300;

/// The deepest level of a value read, the root at level 1.
constexpr std::size_t kLevels = JsonWrapper::kNestingLimit;

/// A value that a later member of the same name replaces does not count
/// against kLevels (json drops it), but json reads it first, within the
/// recursion limit that KORA._depth raises it by for deep texts (Python's
/// default 1000, and kNestingLimit + 64): lists and objects nested deeper
/// than that are refused wherever they stand.
constexpr std::size_t kBracketsRead = 1000 + kLevels + 64;

// --- Text: the encodings json.detect_encoding picks, decoded as strictly as
// Python's codecs decode them.

void AppendUtf8(std::string& out, std::uint32_t code) {
  if (code < 0x80) {
    out.push_back(static_cast<char>(code));
  } else if (code < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (code >> 6)));
    out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  } else if (code < 0x10000) {  // a lone surrogate too (a decoded key's escape)
    out.push_back(static_cast<char>(0xE0 | (code >> 12)));
    out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (code >> 18)));
    out.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  }
}

unsigned Byte(std::string_view bytes, std::size_t at) { return static_cast<unsigned char>(bytes[at]); }

/// Whether `bytes` is well-formed UTF-8 (no overlong forms, no surrogates,
/// nothing past U+10FFFF), as Python's strict decoding wants it.
bool IsUtf8(std::string_view bytes) {
  const std::size_t size = bytes.size();
  std::size_t at = 0;
  while (at < size) {
    const unsigned lead = Byte(bytes, at);
    if (lead < 0x80) {
      ++at;
      continue;
    }
    std::size_t length = 0;
    unsigned low = 0x80, high = 0xBF;  // the range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      if (lead == 0xE0) low = 0xA0;
      if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      if (lead == 0xF0) low = 0x90;
      if (lead == 0xF4) high = 0x8F;
    } else {
      return false;
    }
    if (size - at < length) return false;
    const unsigned second = Byte(bytes, at + 1);
    if (second < low || second > high) return false;
    for (std::size_t next = 2; next < length; ++next) {
      if ((Byte(bytes, at + next) & 0xC0) != 0x80) return false;
    }
    at += length;
  }
  return true;
}

/// `bytes` as UTF-16 (`unit` 2) or UTF-32 (`unit` 4) of the byte order
/// `big`, into UTF-8 in `out`; false for what Python's codecs refuse: a
/// partial unit, a lone surrogate, a code point past U+10FFFF.
bool WideToUtf8(std::string_view bytes, std::size_t unit, bool big, std::string& out) {
  if (bytes.size() % unit != 0) return false;
  const auto unit_at = [&](std::size_t at) {
    std::uint32_t code = 0;
    for (std::size_t index = 0; index < unit; ++index) {
      const std::size_t byte = big ? index : unit - 1 - index;
      code = (code << 8) | Byte(bytes, at + byte);
    }
    return code;
  };
  out.reserve(bytes.size());
  for (std::size_t at = 0; at < bytes.size(); at += unit) {
    std::uint32_t code = unit_at(at);
    if (code >= 0xD800 && code <= 0xDFFF) {
      if (unit == 4 || code >= 0xDC00 || at + 2 * unit > bytes.size()) return false;
      const std::uint32_t low = unit_at(at + unit);
      if (low < 0xDC00 || low > 0xDFFF) return false;
      code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
      at += unit;
    } else if (code > 0x10FFFF) {
      return false;
    }
    AppendUtf8(out, code);
  }
  return true;
}

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

/// The text of `line` as line.decode(json.detect_encoding(line)) gives it,
/// in UTF-8 (a view into `line`, or into `buffer` where it was transcoded),
/// with JSON white space stripped at both ends; nullopt where the decoding
/// fails.
std::optional<std::string_view> TextOf(std::string_view line, std::string& buffer) {
  const auto starts = [line](std::string_view prefix) { return line.substr(0, prefix.size()) == prefix; };
  std::size_t unit = 1;  // of the encoding: 1 UTF-8, 2 UTF-16, 4 UTF-32
  bool big = false;      // its byte order
  std::size_t bom = 0;
  if (starts("\x00\x00\xFE\xFF"sv) || starts("\xFF\xFE\x00\x00"sv)) {
    unit = 4;
    big = line[0] == '\0';
    bom = 4;
  } else if (starts("\xFE\xFF"sv) || starts("\xFF\xFE"sv)) {
    unit = 2;
    big = Byte(line, 0) == 0xFE;
    bom = 2;
  } else if (starts("\xEF\xBB\xBF"sv)) {
    bom = 3;
  } else if (line.size() >= 4 && line[0] == '\0') {  // 00 XX: UTF-16, 00 00: UTF-32, big-endian
    unit = line[1] != '\0' ? 2 : 4;
    big = true;
  } else if (line.size() >= 4 && line[1] == '\0') {  // XX 00 00 00: UTF-32, else UTF-16, little-endian
    unit = line[2] != '\0' || line[3] != '\0' ? 2 : 4;
  } else if (line.size() == 2 && (line[0] == '\0' || line[1] == '\0')) {
    unit = 2;
    big = line[0] == '\0';
  }
  line.remove_prefix(bom);
  std::string_view text;
  if (unit == 1) {
    if (!IsUtf8(line)) return std::nullopt;
    text = line;
  } else {
    if (!WideToUtf8(line, unit, big, buffer)) return std::nullopt;
    text = buffer;
  }
  while (!text.empty() && IsSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsSpace(text.back())) text.remove_suffix(1);
  return text;
}

// --- JSON: what Python's json reads, of a UTF-8 text.

std::size_t SkipSpace(std::string_view text, std::size_t at) {
  while (at < text.size() && IsSpace(text[at])) ++at;
  return at;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

/// The four hex digits at text[at], or -1.
long Hex4(std::string_view text, std::size_t at) {
  if (text.size() - at < 4) return -1;
  long code = 0;
  for (std::size_t index = 0; index < 4; ++index) {
    const int digit = HexDigit(text[at + index]);
    if (digit < 0) return -1;
    code = code * 16 + digit;
  }
  return code;
}

/// Past the string that opens at text[at] (its quote), or kNone for one json
/// refuses: unclosed, with a control character, or an unknown escape.
std::size_t StringEnd(std::string_view text, std::size_t at) {
  for (std::size_t index = at + 1; index < text.size();) {
    const unsigned c = Byte(text, index);
    if (c == '"') return index + 1;
    if (c < 0x20) return kNone;
    if (c != '\\') {
      ++index;
      continue;
    }
    if (index + 1 == text.size()) return kNone;
    const char escaped = text[index + 1];
    if (escaped == 'u') {
      if (Hex4(text, index + 2) < 0) return kNone;
      index += 6;
    } else if ("\"\\/bfnrt"sv.find(escaped) != kNone) {
      index += 2;
    } else {
      return kNone;
    }
  }
  return kNone;
}

/// Past the literal or number at text[at], or kNone. An integer (no
/// fraction, no exponent) longer than kIntegerDigits is refused, as Python's
/// int() refuses it; a fraction or exponent without digits ends the number
/// before it, for the caller to refuse what follows.
std::size_t ScalarEnd(std::string_view text, std::size_t at) {
  const std::size_t size = text.size();
  std::string_view word;
  switch (text[at]) {
    case 'n': word = "null"; break;
    case 't': word = "true"; break;
    case 'f': word = "false"; break;
    case 'N': word = "NaN"; break;
    case 'I': word = "Infinity"; break;
    case '-': word = at + 1 < size && text[at + 1] == 'I' ? "-Infinity" : ""; break;
    default: break;
  }
  if (!word.empty()) return text.compare(at, word.size(), word) == 0 ? at + word.size() : kNone;
  std::size_t index = at;
  if (text[index] == '-') ++index;
  const std::size_t first_digit = index;
  if (index < size && text[index] == '0') {
    ++index;
  } else if (index < size && text[index] >= '1' && text[index] <= '9') {
    while (index < size && IsDigit(text[index])) ++index;
  } else {
    return kNone;
  }
  bool integer = true;
  if (index + 1 < size && text[index] == '.' && IsDigit(text[index + 1])) {
    index += 2;
    while (index < size && IsDigit(text[index])) ++index;
    integer = false;
  }
  if (index < size && (text[index] == 'e' || text[index] == 'E')) {
    std::size_t exponent = index + 1;
    if (exponent < size && (text[exponent] == '+' || text[exponent] == '-')) ++exponent;
    if (exponent < size && IsDigit(text[exponent])) {
      while (exponent < size && IsDigit(text[exponent])) ++exponent;
      index = exponent;
      integer = false;
    }
  }
  if (integer && index - first_digit > kIntegerDigits) return kNone;
  return index;
}

/// Where the value of the member that starts at text[at] (its name's quote)
/// starts, or kNone.
std::size_t MemberValue(std::string_view text, std::size_t at) {
  if (at >= text.size() || text[at] != '"') return kNone;
  std::size_t index = StringEnd(text, at);
  if (index == kNone) return kNone;
  index = SkipSpace(text, index);
  if (index >= text.size() || text[index] != ':') return kNone;
  return SkipSpace(text, index + 1);
}

char Closing(char open) { return open == '{' ? '}' : ']'; }

/// One JSON value as json reads it: where it ends and the deepest level of
/// its values (itself at level 1, each value in a list or object one below).
struct Scan {
  std::size_t end = kNone;  // kNone: json refuses it
  std::size_t levels = 0;
};

/// The value that starts at text[at], read with a stack of its own.
Scan ScanValue(std::string_view text, std::size_t at) {
  std::vector<char> open;  // the brackets of the lists and objects open
  std::size_t levels = 0;
  std::size_t index = at;
  const std::size_t size = text.size();
  for (;;) {
    // A value starts at text[index].
    if (index >= size) return {};
    const char c = text[index];
    if (c == '{' || c == '[') {
      if (open.size() == kBracketsRead) return {};
      open.push_back(c);
      index = SkipSpace(text, index + 1);
      if (index >= size || text[index] != Closing(c)) {
        if (c == '{' && (index = MemberValue(text, index)) == kNone) return {};
        continue;
      }
      open.pop_back();
      ++index;
    } else {
      index = c == '"' ? StringEnd(text, index) : ScalarEnd(text, index);
      if (index == kNone) return {};
    }
    // A value ended before text[index]; so may the lists and objects around.
    for (;;) {
      levels = std::max(levels, open.size() + 1);
      if (open.empty()) return {index, levels};
      index = SkipSpace(text, index);
      if (index >= size) return {};
      if (text[index] == ',') {
        index = SkipSpace(text, index + 1);
        if (open.back() == '{' && (index = MemberValue(text, index)) == kNone) return {};
        break;
      }
      if (text[index] != Closing(open.back())) return {};
      open.pop_back();
      ++index;
    }
  }
}

/// The string that opens at text[at] of a text that reads, its escapes
/// decoded as json decodes them (a lone surrogate into the three bytes that
/// no UTF-8 text holds), and where it ends.
std::pair<std::string, std::size_t> Decoded(std::string_view text, std::size_t at) {
  std::string decoded;
  std::size_t index = at + 1;
  while (text[index] != '"') {
    if (text[index] != '\\') {
      decoded.push_back(text[index++]);
      continue;
    }
    const char escaped = text[index + 1];
    if (escaped != 'u') {
      decoded.push_back("\"\\/\b\f\n\r\t"["\"\\/bfnrt"sv.find(escaped)]);
      index += 2;
      continue;
    }
    auto code = static_cast<std::uint32_t>(Hex4(text, index + 2));
    index += 6;
    if (code >= 0xD800 && code <= 0xDBFF && text.compare(index, 2, "\\u") == 0) {
      const long low = Hex4(text, index + 2);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        code = 0x10000 + ((code - 0xD800) << 10) + (static_cast<std::uint32_t>(low) - 0xDC00);
        index += 6;
      }
    }
    AppendUtf8(decoded, code);
  }
  return {std::move(decoded), index + 1};
}

/// The deepest level of the values that json keeps of the value at text[at]
/// of a text that reads: of members named twice in an object only the last
/// one's value, as json's dict keeps it.
std::size_t KeptLevels(std::string_view text, std::size_t at) {
  struct Open {
    explicit Open(bool is_object) : object(is_object) {}
    bool object;
    std::size_t deepest = 0;                               // of a list's values, in levels below it
    std::unordered_map<std::string, std::size_t> members;  // of an object's: by name, the last
    std::string name;                                      // of the member being read
  };
  std::vector<Open> open;
  std::size_t index = at;
  std::size_t levels = 0;  // of the value just read, counted from it down
  const auto start_member = [&](std::size_t member) {
    auto [name, end] = Decoded(text, member);
    open.back().name = std::move(name);
    return SkipSpace(text, SkipSpace(text, end) + 1);
  };
  for (;;) {
    const char c = text[index];
    if (c == '{' || c == '[') {
      open.emplace_back(c == '{');
      index = SkipSpace(text, index + 1);
      if (text[index] != Closing(c)) {
        if (c == '{') index = start_member(index);
        continue;
      }
      open.pop_back();
      ++index;
    } else {
      index = c == '"' ? StringEnd(text, index) : ScalarEnd(text, index);
    }
    levels = 1;
    for (;;) {
      if (open.empty()) return levels;
      Open& around = open.back();
      if (around.object) {
        around.members[around.name] = levels;
      } else {
        around.deepest = std::max(around.deepest, levels);
      }
      index = SkipSpace(text, index);
      if (text[index] == ',') {
        index = SkipSpace(text, index + 1);
        if (around.object) index = start_member(index);
        break;
      }
      std::size_t deepest = around.deepest;
      for (const auto& member : around.members) deepest = std::max(deepest, member.second);
      levels = deepest + 1;
      open.pop_back();
      ++index;
    }
  }
}

/// Whether `text` is one JSON value, surrounded by white space at most, that
/// json reads within kLevels.
bool Reads(std::string_view text) {
  const Scan scan = ScanValue(text, SkipSpace(text, 0));
  if (scan.end == kNone || SkipSpace(text, scan.end) != text.size()) return false;
  return scan.levels <= kLevels || KeptLevels(text, SkipSpace(text, 0)) <= kLevels;
}

/// Where a value of a text that reads lies.
struct Span {
  std::size_t start = kNone;  // kNone: there is none
  std::size_t end = kNone;
};

/// What is needed of the members of the object that opens at text[at] of a
/// text that reads.
struct Members {
  Span named;                     // the value of the last member named `name`
  bool only_named = true;         // whether every member is named `name`
  std::size_t last_end = kNone;   // where the last member's value ends (kNone: no members)
  std::size_t close = kNone;      // where its closing brace is
};

Members MembersOf(std::string_view text, std::size_t at, std::string_view name) {
  Members members;
  std::size_t index = SkipSpace(text, at + 1);
  while (text[index] != '}') {
    const auto [member_name, name_end] = Decoded(text, index);
    const std::size_t start = SkipSpace(text, SkipSpace(text, name_end) + 1);
    const std::size_t end = ScanValue(text, start).end;
    if (member_name == name) {
      members.named = {start, end};
    } else {
      members.only_named = false;
    }
    members.last_end = end;
    index = SkipSpace(text, end);
    if (text[index] == ',') index = SkipSpace(text, index + 1);
  }
  members.close = index;
  return members;
}

/// The text of the one record in `refused`, the module's empty spill with
/// it, as the pipeline reads it: nullopt unless it is a JSON object with only
/// `errors`, an object, whose errors["MapCppTrackerPRSeed"] is a list of one.
std::optional<std::string_view> RecordOf(std::string_view refused) {
  if (!IsUtf8(refused) || !Reads(refused)) return std::nullopt;
  const Members spill = MembersOf(refused, 0, "errors");
  if (!spill.only_named || spill.named.start == kNone || refused[spill.named.start] != '{') {
    return std::nullopt;
  }
  const Span records = MembersOf(refused, spill.named.start, kModuleName).named;
  if (records.start == kNone || refused[records.start] != '[') return std::nullopt;
  const std::size_t first = SkipSpace(refused, records.start + 1);
  if (refused[first] == ']') return std::nullopt;
  const std::size_t end = ScanValue(refused, first).end;
  if (SkipSpace(refused, end) != records.end - 1) return std::nullopt;
  return refused.substr(first, end - first);
}

/// What the record's splice puts in place of text[start, end).
struct Splice {
  std::size_t start, end;
  std::string text;
};

/// The member `member` added after the last of `members`, or in the empty
/// object.
Splice Inserted(const Members& members, std::string member) {
  if (members.last_end == kNone) return {members.close, members.close, std::move(member)};
  return {members.last_end, members.last_end, "," + member};
}

/// The list of the records before (the value at `value`) and `record`.
std::string Listed(std::string_view text, Span value, std::string_view record) {
  const std::string_view written = text.substr(value.start, value.end - value.start);
  std::string listed;
  if (text[value.start] == 'n') {  // null: none before
    listed.append("[").append(record).append("]");
  } else if (text[value.start] == '[') {
    const bool empty = text[SkipSpace(text, value.start + 1)] == ']';
    listed.append(written.substr(0, written.size() - 1)).append(empty ? "" : ",").append(record).append("]");
  } else {
    listed.append("[").append(written).append(",").append(record).append("]");
  }
  return listed;
}

/// Where and how the record `record` goes into the object `text`, as
/// CppErrorHandler appends it to errors["MapCppTrackerPRSeed"].
Splice WithRecord(std::string_view text, std::string_view record) {
  const std::string ours = "\"" + std::string(kModuleName) + "\":";
  const Members spill = MembersOf(text, 0, "errors");
  const Span errors = spill.named;
  if (errors.start == kNone) {
    return Inserted(spill, "\"errors\":{" + ours + "[" + std::string(record) + "]}");
  }
  if (text[errors.start] != '{') return {errors.start, errors.end, "{" + ours + Listed(text, errors, record) + "}"};
  const Members inner = MembersOf(text, errors.start, kModuleName);
  if (inner.named.start == kNone) return Inserted(inner, ours + "[" + std::string(record) + "]");
  return {inner.named.start, inner.named.end, Listed(text, inner.named, record)};
}

}  // namespace

std::optional<std::string> KeptContent(std::string_view line, std::string_view refused) noexcept {
  const auto is_refusal = [refused](std::string_view prefix) { return refused.substr(0, prefix.size()) == prefix; };
  if (std::none_of(std::begin(kRefusals), std::end(kRefusals), is_refusal)) return std::nullopt;
  try {
    std::string buffer;
    const std::optional<std::string_view> text = TextOf(line, buffer);
    if (!text || text->empty() || text->front() != '{' || !Reads(*text)) return std::nullopt;
    const std::optional<std::string_view> record = RecordOf(refused);
    if (!record) return std::nullopt;
    const Splice splice = WithRecord(*text, *record);
    std::string kept;
    kept.reserve(text->size() - (splice.end - splice.start) + splice.text.size() + 1);
    kept.append(text->substr(0, splice.start)).append(splice.text).append(text->substr(splice.end));
    kept.push_back('\n');
    return kept;
  } catch (const std::exception&) {  // no memory (bad_alloc, length_error): the module's output stands
    return std::nullopt;
  }
}

}  // namespace KORA::Pipeline
