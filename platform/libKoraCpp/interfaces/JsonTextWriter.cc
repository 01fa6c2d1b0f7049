#include "framework/interfaces/JsonTextWriter.hh"

#include <charconv>
#include <cmath>
#include <cstring>

namespace KORA {
namespace {

/// The code point of the UTF-8 sequence at `c`, advancing `c` to its last
/// byte; U+FFFD for a sequence that is cut short, overlong or a surrogate.
/// The same decoding as JsonCpp's writer, so that text that is not UTF-8 is
/// written as JsonCpp writes it.
unsigned CodePoint(const char*& c, const char* end) {
  constexpr unsigned kReplacement = 0xFFFD;
  const auto byte = [&c](int k) { return static_cast<unsigned>(static_cast<unsigned char>(c[k])); };
  const unsigned first = byte(0);
  if (first < 0x80) return first;
  if (first < 0xE0) {
    if (end - c < 2) return kReplacement;
    const unsigned code = ((first & 0x1F) << 6) | (byte(1) & 0x3F);
    c += 1;
    return code < 0x80 ? kReplacement : code;
  }
  if (first < 0xF0) {
    if (end - c < 3) return kReplacement;
    const unsigned code = ((first & 0x0F) << 12) | ((byte(1) & 0x3F) << 6) | (byte(2) & 0x3F);
    c += 2;
    if (code >= 0xD800 && code <= 0xDFFF) return kReplacement;
    return code < 0x800 ? kReplacement : code;
  }
  if (first < 0xF8) {
    if (end - c < 4) return kReplacement;
    const unsigned code = ((first & 0x07) << 18) | ((byte(1) & 0x3F) << 12) |
                          ((byte(2) & 0x3F) << 6) | (byte(3) & 0x3F);
    c += 3;
    return code < 0x10000 ? kReplacement : code;
  }
  return kReplacement;
}

void AppendEscape(std::string& text, unsigned code) {
  static const char kHex[] = "0123456789abcdef";
  const char escape[6] = {'\\', 'u', kHex[(code >> 12) & 0xF], kHex[(code >> 8) & 0xF],
                          kHex[(code >> 4) & 0xF], kHex[code & 0xF]};
  text.append(escape, sizeof escape);
}

bool NeedsEscape(unsigned char c) { return c < 0x20 || c >= 0x80 || c == '"' || c == '\\'; }

}  // namespace

void JsonTextWriter::Value(const Json::Value& value) {
  switch (value.type()) {
    case Json::nullValue:
      _text += "null";
      return;
    case Json::intValue:
      Int(value.asLargestInt());
      return;
    case Json::uintValue:
      UInt(value.asLargestUInt());
      return;
    case Json::realValue:
      Double(value.asDouble());
      return;
    case Json::stringValue: {
      const char* begin = nullptr;
      const char* end = nullptr;
      value.getString(&begin, &end);
      String(begin, static_cast<std::size_t>(end - begin));
      return;
    }
    case Json::booleanValue:
      _text += value.asBool() ? "true" : "false";
      return;
    case Json::arrayValue: {
      _text += '[';
      const Json::ArrayIndex size = value.size();
      for (Json::ArrayIndex index = 0; index < size; ++index) {
        if (index > 0) _text += ',';
        Value(value[index]);
      }
      _text += ']';
      return;
    }
    case Json::objectValue: {
      _text += '{';
      bool first = true;
      for (auto member = value.begin(); member != value.end(); ++member) {
        if (!first) _text += ',';
        first = false;
        const char* name_end = nullptr;
        const char* name = member.memberName(&name_end);
        Name(name, static_cast<std::size_t>(name_end - name));
        Value(*member);
      }
      _text += '}';
      return;
    }
  }
}

void JsonTextWriter::Double(double value) {
  if (!std::isfinite(value)) {
    _text += std::isnan(value) ? "NaN" : value < 0 ? "-Infinity" : "Infinity";
    return;
  }
  // std::to_chars with a precision writes what printf's "%.17g" writes.
  char buffer[32];
  const std::to_chars_result result =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general, 17);
  const std::size_t length = static_cast<std::size_t>(result.ptr - buffer);
  _text.append(buffer, length);
  if (std::memchr(buffer, '.', length) == nullptr && std::memchr(buffer, 'e', length) == nullptr) {
    _text += ".0";  // a double stays a double when read back
  }
}

void JsonTextWriter::Int(Json::Int64 value) {
  char buffer[24];
  const std::to_chars_result result = std::to_chars(buffer, buffer + sizeof buffer, value);
  _text.append(buffer, static_cast<std::size_t>(result.ptr - buffer));
}

void JsonTextWriter::UInt(Json::UInt64 value) {
  char buffer[24];
  const std::to_chars_result result = std::to_chars(buffer, buffer + sizeof buffer, value);
  _text.append(buffer, static_cast<std::size_t>(result.ptr - buffer));
}

void JsonTextWriter::String(const char* text, std::size_t length) {
  const char* const end = text + length;
  _text += '"';
  const char* run = text;  // start of the bytes not yet copied
  for (const char* c = text; c < end; ++c) {
    const auto byte = static_cast<unsigned char>(*c);
    if (!NeedsEscape(byte)) continue;
    _text.append(run, static_cast<std::size_t>(c - run));
    switch (byte) {
      case '"': _text += "\\\""; break;
      case '\\': _text += "\\\\"; break;
      case '\b': _text += "\\b"; break;
      case '\f': _text += "\\f"; break;
      case '\n': _text += "\\n"; break;
      case '\r': _text += "\\r"; break;
      case '\t': _text += "\\t"; break;
      default: {
        unsigned code = CodePoint(c, end);  // leaves c on the sequence's last byte
        if (code < 0x10000) {
          AppendEscape(_text, code);
        } else {
          code -= 0x10000;
          AppendEscape(_text, 0xD800 + ((code >> 10) & 0x3FF));
          AppendEscape(_text, 0xDC00 + (code & 0x3FF));
        }
      }
    }
    run = c + 1;
  }
  _text.append(run, static_cast<std::size_t>(end - run));
  _text += '"';
}

}  // namespace KORA
