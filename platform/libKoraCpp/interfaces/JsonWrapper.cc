#include "framework/interfaces/JsonWrapper.hh"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <sstream>
#include <vector>

#include <json/reader.h>
#include <json/writer.h>
#include <rapidjson/reader.h>

#include "framework/api/Exception.hh"

namespace JsonWrapper {
namespace {

/// The reader, made once a thread (a CharReader keeps parse state).
Json::CharReader& Reader() {
  thread_local const std::unique_ptr<Json::CharReader> reader = [] {
    Json::CharReaderBuilder builder;
    builder["allowSpecialFloats"] = true;  // NaN, Infinity, -Infinity as Python writes them
    builder["failIfExtra"] = true;         // trailing garbage is an error
    builder["stackLimit"] = kNestingLimit;
    // Comments kept in a document would be written back by the writer and
    // break its one-line output; they are read past and dropped.
    builder["collectComments"] = false;
    return std::unique_ptr<Json::CharReader>(builder.newCharReader());
  }();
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

[[noreturn]] void ThrowParseFailure(std::string parser_message) {
  while (!parser_message.empty() &&
         (parser_message.back() == '\n' || parser_message.back() == ' ')) {
    parser_message.pop_back();
  }
  throw KORA::Exceptions::Exception(KORA::Exceptions::recoverable,
                                    "Failed to parse JSON: " + parser_message,
                                    "JsonWrapper::StringToJson");
}

/// The offset of the first byte of `text` that is not part of well-formed
/// UTF-8 (RFC 3629: no overlong forms, no surrogates, nothing past U+10FFFF),
/// or npos when there is none.
std::string::size_type FirstInvalidUtf8(const std::string& text) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  const std::string::size_type size = text.size();
  std::string::size_type i = 0;
  while (i < size) {
    // Plain ASCII, the bulk of a spill, eight bytes at a time.
    while (size - i >= 8) {
      std::uint64_t word;
      std::memcpy(&word, bytes + i, sizeof word);
      if ((word & 0x8080808080808080ull) != 0) break;
      i += 8;
    }
    if (i == size) break;
    const unsigned char lead = bytes[i];
    if (lead < 0x80) {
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
    i += length;
  }
  return std::string::npos;
}

/// Gives `target` the payload of `value`: cheaper than a move assignment,
/// which also moves comments and offsets a parsed value does not have.
void SetPayload(Json::Value& target, Json::Value&& value) { target.swapPayload(value); }

/// Decodes a number token as JsonCpp's reader does: digits alone make an
/// integer (Int64 when it fits, then UInt64; "-0" is the integer 0), anything
/// else, or a larger integer, a double; NaN, Infinity and -Infinity are the
/// special floats. Returns false for what it leaves to JsonCpp: another
/// spelling of a special float, a double out of range.
bool DecodeNumber(const char* begin, std::size_t length, Json::Value& number) {
  const char* const end = begin + length;
  if (length == 3 && std::memcmp(begin, "NaN", 3) == 0) {
    SetPayload(number, Json::Value(std::numeric_limits<double>::quiet_NaN()));
    return true;
  }
  if (length == 8 && std::memcmp(begin, "Infinity", 8) == 0) {
    SetPayload(number, Json::Value(std::numeric_limits<double>::infinity()));
    return true;
  }
  if (length == 9 && std::memcmp(begin, "-Infinity", 9) == 0) {
    SetPayload(number, Json::Value(-std::numeric_limits<double>::infinity()));
    return true;
  }
  const bool negative = length > 0 && *begin == '-';
  const char* const digits = negative ? begin + 1 : begin;
  bool integral = digits != end;
  for (const char* c = digits; c != end && integral; ++c) {
    integral = *c >= '0' && *c <= '9';
  }
  if (integral) {
    // The magnitude, unless it passes what an Int64 (negative) or a UInt64
    // holds: then the token is a double, as for JsonCpp.
    const std::uint64_t limit = negative ? std::uint64_t(1) << 63
                                         : std::numeric_limits<std::uint64_t>::max();
    std::uint64_t magnitude = 0;
    bool fits = true;
    for (const char* c = digits; c != end && fits; ++c) {
      const auto digit = static_cast<std::uint64_t>(*c - '0');
      fits = magnitude <= (limit - digit) / 10;
      magnitude = magnitude * 10 + digit;
    }
    if (fits) {
      if (negative) {
        SetPayload(number, Json::Value(magnitude == (std::uint64_t(1) << 63)
                                           ? std::numeric_limits<Json::Int64>::min()
                                           : -static_cast<Json::Int64>(magnitude)));
      } else if (magnitude <= static_cast<std::uint64_t>(std::numeric_limits<Json::Int64>::max())) {
        SetPayload(number, Json::Value(static_cast<Json::Int64>(magnitude)));
      } else {
        SetPayload(number, Json::Value(static_cast<Json::UInt64>(magnitude)));
      }
      return true;
    }
  } else {
    for (const char* c = digits; c != end; ++c) {
      if (*c == 'N' || *c == 'I') return false;  // "-NaN", "Inf", ...
    }
  }
  double value = 0.0;
  const std::from_chars_result result = std::from_chars(begin, end, value);
  if (result.ec != std::errc() || result.ptr != end || !std::isfinite(value)) {
    return false;
  }
  SetPayload(number, Json::Value(value));
  return true;
}

/// The member names of the spill format (docs/spill-format.md), or null
/// for another name. A document keeps these as JsonCpp's static strings: a
/// spill has thousands of members, and a copied name costs two allocations.
const char* FormatName(const char* name, std::size_t length) {
  struct Name {
    const char* text;
    std::size_t length;
  };
  static constexpr Name kNames[] = {
      {"x", 1}, {"y", 1}, {"z", 1}, {"npe", 3}, {"$ref", 4}, {"type", 4}, {"seeds", 5},
      {"charge", 6}, {"errors", 6}, {"message", 7}, {"station", 7}, {"tracker", 7},
      {"location", 8}, {"momentum", 8}, {"position", 8}, {"pr_track", 8}, {"algorithm", 9},
      {"covariance", 10}, {"run_number", 10}, {"scifi_event", 11}, {"spacepoints", 11},
      {"recon_events", 12}, {"spill_number", 12}, {"state_vector", 12}, {"helical_tracks", 14},
      {"daq_event_type", 14}, {"straight_tracks", 15}, {"part_event_number", 17}};
  for (const Name& known : kNames) {
    if (known.length == length && std::memcmp(known.text, name, length) == 0) {
      return known.text;
    }
  }
  return nullptr;
}

/// Builds a document from rapidjson's events. Refuses (returns false, which
/// stops the parse) what it leaves to JsonCpp: a number it does not decode,
/// nesting past the limit.
class DocumentBuilder
    : public rapidjson::BaseReaderHandler<rapidjson::UTF8<>, DocumentBuilder> {
 public:
  explicit DocumentBuilder(Json::Value& root) : _root(root) { _open.reserve(16); }

  bool Null() { return Place(Json::Value()); }
  bool Bool(bool value) { return Place(Json::Value(value)); }
  bool RawNumber(const char* text, rapidjson::SizeType length, bool /*copy*/) {
    Json::Value number;
    return DecodeNumber(text, length, number) && Place(number);
  }
  bool String(const char* text, rapidjson::SizeType length, bool /*copy*/) {
    return Place(Json::Value(text, text + length));
  }
  bool Key(const char* text, rapidjson::SizeType length, bool /*copy*/) {
    _format_name = FormatName(text, length);
    if (_format_name == nullptr) {
      _key.assign(text, length);
    }
    return true;
  }
  bool StartObject() { return Open(Json::objectValue); }
  bool EndObject(rapidjson::SizeType /*members*/) { return Close(); }
  bool StartArray() { return Open(Json::arrayValue); }
  bool EndArray(rapidjson::SizeType /*elements*/) { return Close(); }

 private:
  /// Where the next value goes: the root, the end of the open list, or the
  /// member of the open object named by the last key (a repeated name
  /// replaces the earlier value: JsonCpp keeps the last). Null for a value
  /// past the nesting limit, counted as kNestingLimit says.
  Json::Value* Slot() {
    if (_open.size() >= static_cast<std::size_t>(kNestingLimit)) {
      return nullptr;
    }
    if (_open.empty()) {
      return &_root;
    }
    Json::Value& container = *_open.back();
    if (container.isArray()) {
      return &container.append(Json::Value());
    }
    if (_format_name != nullptr) {
      return &container[Json::StaticString(_format_name)];  // the name is not copied
    }
    return container.demand(_key.data(), _key.data() + _key.size());
  }

  /// Puts `value` (left null) in the next slot. Only the payloads are
  /// swapped: a parsed value has no comments or offsets to move, and a list
  /// element is appended as it is rather than as a null then overwritten.
  bool Place(Json::Value& value) {
    if (_open.size() >= static_cast<std::size_t>(kNestingLimit)) {
      return false;
    }
    if (!_open.empty() && _open.back()->isArray()) {
      _open.back()->append(std::move(value));
      return true;
    }
    Json::Value* slot = Slot();
    slot->swapPayload(value);
    return true;
  }

  bool Place(Json::Value&& value) { return Place(value); }

  bool Open(Json::ValueType type) {
    Json::Value* slot = Slot();
    if (slot == nullptr) return false;
    Json::Value container(type);
    slot->swapPayload(container);
    _open.push_back(slot);
    return true;
  }

  bool Close() {
    _open.pop_back();
    return true;
  }

  Json::Value& _root;
  std::vector<Json::Value*> _open;  // the open containers, innermost last
  const char* _format_name = nullptr;  // the last key, when a name of the format
  std::string _key;                    // the last key otherwise
};

/// Parses `text` into `root` with rapidjson, accepting only texts that
/// JsonCpp's reader accepts, with the same document. Returns false (`root`
/// then holding anything) for every text it refuses or does not handle, for
/// JsonCpp to decide: comments, trailing commas, a byte-order mark, raw
/// control characters in strings, NUL bytes, JsonCpp's laxer numbers ("01",
/// "1.", "-"), a high surrogate escape not followed by a low one, and every
/// malformed text.
bool FastParse(const std::string& text, Json::Value& root) {
  if (std::memchr(text.data(), '\0', text.size()) != nullptr) {
    return false;  // rapidjson would end the text at the NUL
  }
  constexpr unsigned kFlags =
      rapidjson::kParseNumbersAsStringsFlag | rapidjson::kParseNanAndInfFlag;
  rapidjson::Reader reader;
  DocumentBuilder builder(root);
  rapidjson::StringStream stream(text.c_str());
  return !reader.Parse<kFlags>(stream, builder).IsError();
}

}  // namespace

Json::Value StringToJson(const std::string& text) {
  // JsonCpp takes any bytes inside a string, but the writer can only write
  // UTF-8 back: other bytes would come out as U+FFFD, and two member names
  // that differ only there would then collide. Such a text is refused.
  const std::string::size_type invalid = FirstInvalidUtf8(text);
  if (invalid != std::string::npos) {
    ThrowParseFailure("invalid UTF-8 at byte " + std::to_string(invalid));
  }
  Json::Value root;
  if (FastParse(text, root)) {
    return root;
  }
  // Refused by the fast parser, or outside what it handles: JsonCpp's reader
  // has the last word, with its own value or its own message.
  root = Json::Value();
  std::string errors;
  bool parsed = false;
  try {
    parsed = Reader().parse(text.data(), text.data() + text.size(), &root, &errors);
  } catch (const Json::Exception& exc) {
    // JsonCpp throws rather than reports when the nesting limit is passed.
    ThrowParseFailure(exc.what());
  }
  if (!parsed) {
    ThrowParseFailure(errors);
  }
  return root;
}

std::string JsonToString(const Json::Value& value) {
  std::ostringstream text;
  Writer().write(value, &text);
  return text.str();
}

}  // namespace JsonWrapper
