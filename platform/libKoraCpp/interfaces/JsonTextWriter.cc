#include "platform/libKoraCpp/interfaces/JsonTextWriter.hh"

#include <charconv>
#include <cmath>
#include <cstdint>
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

/// Writes `value` as printf's "%.17g" does, for a finite value whose
/// magnitude lies in [1e-4, 1e17) (fixed notation): the 17 significant digits
/// are the exact value scaled by a power of ten and rounded half to even, in
/// 128-bit integers. Returns the length written to `buffer` (at least 32
/// bytes), or 0 for a value outside that range, left to std::to_chars.
std::size_t FixedSeventeenDigits(double value, char* buffer) {
  using Wide = unsigned __int128;
  constexpr std::uint64_t kLow = 10000000000000000ull;  // 10^16: q has 17 digits
  constexpr std::uint64_t kHigh = 10 * kLow;
  static constexpr std::uint64_t kPowers[] = {1ull,
                                              10ull,
                                              100ull,
                                              1000ull,
                                              10000ull,
                                              100000ull,
                                              1000000ull,
                                              10000000ull,
                                              100000000ull,
                                              1000000000ull,
                                              10000000000ull,
                                              100000000000ull,
                                              1000000000000ull,
                                              10000000000000ull,
                                              100000000000000ull,
                                              1000000000000000ull,
                                              10000000000000000ull,
                                              100000000000000000ull,
                                              1000000000000000000ull,
                                              10000000000000000000ull};
  const double magnitude = std::fabs(value);
  if (!(magnitude >= 1e-4 && magnitude < 1e17)) return 0;  // normal numbers only
  std::uint64_t bits = 0;
  std::memcpy(&bits, &magnitude, sizeof bits);
  // magnitude = mantissa * 2^exponent, exactly.
  const std::uint64_t mantissa = (bits & ((std::uint64_t(1) << 52) - 1)) | (std::uint64_t(1) << 52);
  const int exponent = static_cast<int>(bits >> 52) - 1075;
  // The decimal exponent of the first digit: the estimate is exact or one low.
  int decimal = ((exponent + 52) * 78913) >> 18;  // floor((exponent + 52) * log10(2))
  std::uint64_t digits = 0;
  for (int attempt = 0; attempt < 3; ++attempt) {
    const int scale = 16 - decimal;  // digits = round(magnitude * 10^scale)
    if (scale < 0 || scale > 21) return 0;
    Wide scaled = Wide(mantissa) * (scale > 19 ? kPowers[19] : kPowers[scale]);
    if (scale > 19) scaled *= kPowers[scale - 19];
    if (exponent >= 0) {
      digits = static_cast<std::uint64_t>(scaled << exponent);
    } else {
      const int shift = -exponent;
      if (shift > 120) return 0;
      const Wide quotient = scaled >> shift;
      const Wide remainder = scaled - (quotient << shift);
      const Wide half = Wide(1) << (shift - 1);
      digits = static_cast<std::uint64_t>(quotient);
      if (remainder > half || (remainder == half && (digits & 1) != 0)) ++digits;
    }
    if (digits >= kHigh) {
      ++decimal;
    } else if (digits < kLow) {
      --decimal;
    } else {
      break;
    }
  }
  if (digits < kLow || digits >= kHigh || decimal < -4 || decimal > 16) return 0;
  // Two digits a division: the 17 digits as 1 + 8 pairs.
  static constexpr char kPairs[] =
      "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
      "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
      "8081828384858687888990919293949596979899";
  char text[17];
  for (int k = 15; k > 0; k -= 2) {
    const auto pair = static_cast<std::size_t>(digits % 100) * 2;
    digits /= 100;
    text[k] = kPairs[pair];
    text[k + 1] = kPairs[pair + 1];
  }
  text[0] = static_cast<char>('0' + digits);
  int significant = 17;  // "%g" drops trailing zeros of the fraction
  while (significant > decimal + 1 && text[significant - 1] == '0') --significant;
  char* out = buffer;
  if (value < 0) *out++ = '-';
  if (decimal >= 0) {
    std::memcpy(out, text, static_cast<std::size_t>(decimal + 1));
    out += decimal + 1;
    if (significant > decimal + 1) {
      *out++ = '.';
      const auto rest = static_cast<std::size_t>(significant - decimal - 1);
      std::memcpy(out, text + decimal + 1, rest);
      out += rest;
    }
  } else {
    *out++ = '0';
    *out++ = '.';
    for (int k = decimal; k < -1; ++k) *out++ = '0';
    std::memcpy(out, text, static_cast<std::size_t>(significant));
    out += significant;
  }
  return static_cast<std::size_t>(out - buffer);
}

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
  if (value == 0.0) {
    _text += std::signbit(value) ? "-0.0" : "0.0";
    return;
  }
  char buffer[32];
  std::size_t length = FixedSeventeenDigits(value, buffer);
  if (length == 0) {
    // std::to_chars with a precision writes what printf's "%.17g" writes.
    const std::to_chars_result result =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general, 17);
    length = static_cast<std::size_t>(result.ptr - buffer);
  }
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
