#include "platform/libKoraCpp/interfaces/JsonTextWriter.hh"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "framework/api/Exception.hh"
#include "framework/interfaces/StackRoom.hh"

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

/// The escape "\uXXXX" of `code` (below 0x10000), 6 bytes at `out`.
char* WriteEscape(char* out, unsigned code) {
  static const char kHex[] = "0123456789abcdef";
  out[0] = '\\';
  out[1] = 'u';
  out[2] = kHex[(code >> 12) & 0xF];
  out[3] = kHex[(code >> 8) & 0xF];
  out[4] = kHex[(code >> 4) & 0xF];
  out[5] = kHex[code & 0xF];
  return out + 6;
}

bool NeedsEscape(unsigned char c) { return c < 0x20 || c >= 0x80 || c == '"' || c == '\\'; }

/// The first byte of [c, end) that needs an escape, or `end`. Most texts
/// need none: eight bytes are tested at a time.
const char* FirstToEscape(const char* c, const char* end) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ull;
  constexpr std::uint64_t kHigh = 0x8080808080808080ull;
  for (; end - c >= 8; c += 8) {
    std::uint64_t word = 0;
    std::memcpy(&word, c, sizeof word);
    const std::uint64_t quote = word ^ (kOnes * '"');
    const std::uint64_t backslash = word ^ (kOnes * '\\');
    // A byte with its high bit set, a byte below 0x20, a '"' or a '\\'
    // (a byte that is zero after the exclusive or) sets its high bit here.
    const std::uint64_t found = (word | ((word - kOnes * 0x20) & ~word) |
                                 ((quote - kOnes) & ~quote) | ((backslash - kOnes) & ~backslash)) &
                                kHigh;
    if (found != 0) break;
  }
  while (c < end && !NeedsEscape(static_cast<unsigned char>(*c))) ++c;
  return c;
}

constexpr char kPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

/// The eight digits of `number` (below 10^8, zeros first) at `out`, two at
/// a time without a division: number / 10^6 as a fixed-point number with 48
/// bits of fraction, rounded up, gives the first pair in its whole part;
/// each multiplication of the fraction by 100 gives the next. The rounding
/// error, below 0.11 of a unit of the last pair, never carries into a pair
/// (checked for every number below 10^8 when this was written).
inline void WriteEightDigits(char* out, std::uint32_t number) {
  constexpr std::uint64_t kFraction = (std::uint64_t(1) << 48) - 1;
  std::uint64_t fixed = std::uint64_t(number) * 281474977u;  // ceil(2^48 / 10^6)
  std::memcpy(out, kPairs + 2 * (fixed >> 48), 2);
  fixed = (fixed & kFraction) * 100;
  std::memcpy(out + 2, kPairs + 2 * (fixed >> 48), 2);
  fixed = (fixed & kFraction) * 100;
  std::memcpy(out + 4, kPairs + 2 * (fixed >> 48), 2);
  fixed = (fixed & kFraction) * 100;
  std::memcpy(out + 6, kPairs + 2 * (fixed >> 48), 2);
}

/// Writes `value` as printf's "%.17g" does, followed by ".0" when that has
/// neither point nor exponent, for a finite value whose magnitude lies in
/// [1e-11, 1e17): fixed notation from 1e-4 on, below it an exponent of two
/// digits. The 17 significant digits are the exact value scaled by a power
/// of ten and rounded half to even, in 128-bit integers (10^scale as
/// 5^scale, the 2^scale joining the binary exponent). Returns the end of
/// what it wrote at `out` (in at most 35 bytes), or null for a value
/// outside that range, left to std::to_chars.
char* SeventeenDigits(double value, char* out) {
  using Wide = unsigned __int128;
  constexpr std::uint64_t kLow = 10000000000000000ull;  // 10^16: q has 17 digits
  constexpr std::uint64_t kHigh = 10 * kLow;
  constexpr int kMostScale = 27;  // 5^27 < 2^63
  static constexpr std::uint64_t kFives[kMostScale + 1] = {
      1ull,
      5ull,
      25ull,
      125ull,
      625ull,
      3125ull,
      15625ull,
      78125ull,
      390625ull,
      1953125ull,
      9765625ull,
      48828125ull,
      244140625ull,
      1220703125ull,
      6103515625ull,
      30517578125ull,
      152587890625ull,
      762939453125ull,
      3814697265625ull,
      19073486328125ull,
      95367431640625ull,
      476837158203125ull,
      2384185791015625ull,
      11920928955078125ull,
      59604644775390625ull,
      298023223876953125ull,
      1490116119384765625ull,
      7450580596923828125ull};
  const double magnitude = std::fabs(value);
  if (!(magnitude >= 1e-11 && magnitude < 1e17)) return nullptr;  // normal numbers only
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
    if (scale < 0 || scale > kMostScale) return nullptr;
    // magnitude * 10^scale = mantissa * 5^scale * 2^(exponent + scale).
    const Wide scaled = Wide(mantissa) * kFives[scale];
    const int binary = exponent + scale;
    if (binary >= 0) {
      digits = static_cast<std::uint64_t>(scaled << binary);
    } else {
      const int shift = -binary;
      if (shift > 120) return nullptr;
      // The quotient and the first bit of the remainder in one shift (below
      // 2^61); the rest of the remainder is looked at only for a half or more.
      const auto kept = static_cast<std::uint64_t>(scaled >> (shift - 1));
      digits = kept >> 1;
      if ((kept & 1) != 0) {
        const bool half = (Wide(kept) << (shift - 1)) == scaled;
        if (!half || (digits & 1) != 0) ++digits;
      }
    }
    if (digits >= kHigh) {
      ++decimal;
    } else if (digits < kLow) {
      --decimal;
    } else {
      break;
    }
  }
  if (digits < kLow || digits >= kHigh || decimal < -11 || decimal > 16) return nullptr;
  // The 17 digits, the first and two halves of eight, and zeros after them
  // for the fixed-size copies below, which may read past the digits.
  const auto first_nine = static_cast<std::uint32_t>(digits / 100000000u);
  const auto low = static_cast<std::uint32_t>(digits - std::uint64_t(first_nine) * 100000000u);
  const std::uint32_t first = first_nine / 100000000u;
  const std::uint32_t high = first_nine - first * 100000000u;
  char text[17 + 16];
  text[0] = static_cast<char>('0' + first);
  WriteEightDigits(text + 1, high);
  WriteEightDigits(text + 9, low);
  std::memset(text + 17, '0', 16);
  // "%g" drops trailing zeros of the fraction.
  int significant = low != 0 ? 17 : high != 0 ? 9 : 1;
  while (significant > 1 && text[significant - 1] == '0') --significant;
  if (value < 0) *out++ = '-';
  if (decimal >= 0) {
    // The whole digits, the point and the fraction, each copied in a fixed
    // size and overwritten where it ran on.
    const int whole = decimal + 1;
    std::memcpy(out, text, 17);
    out[whole] = '.';
    std::memcpy(out + whole + 1, text + whole, 16);
    if (significant > whole) {
      out += significant + 1;
    } else {
      out += whole + 2;  // ".0": a double stays a double when read back
    }
  } else if (decimal >= -4) {
    std::memcpy(out, "0.000", 5);
    out += 2 - (decimal + 1);  // "0." and the zeros after the point
    std::memcpy(out, text, 17);
    out += significant;
  } else {
    // d.ddde-XX, without the point when only one digit is left.
    *out = text[0];
    out[1] = '.';
    std::memcpy(out + 2, text + 1, 16);
    out += significant > 1 ? significant + 1 : 1;
    const int power = -decimal;  // 5 to 11
    out[0] = 'e';
    out[1] = '-';
    out[2] = static_cast<char>('0' + power / 10);
    out[3] = static_cast<char>('0' + power % 10);
    out += 4;
  }
  return out;
}

/// The room Double writes in: a sign, 17 digits, a point, "e-308", and
/// the bytes that SeventeenDigits copies past its text.
constexpr std::size_t kDoubleRoom = 48;

}  // namespace

JsonTextWriter::JsonTextWriter(std::string& text)
    : _text(text), _cursor(&text[0] + text.size()), _limit(_cursor) {}

JsonTextWriter::~JsonTextWriter() { _text.resize(static_cast<std::size_t>(_cursor - &_text[0])); }

char* JsonTextWriter::Grow(std::size_t bytes) {
  // Room a step at a time: the string zeroes what it adds, so a step is kept
  // short (the string's own capacity doubles when it must).
  constexpr std::size_t kStep = 512;
  const auto used = static_cast<std::size_t>(_cursor - &_text[0]);
  _text.resize(used + std::max(bytes, kStep));
  _cursor = &_text[0] + used;
  _limit = &_text[0] + _text.size();
  return _cursor;
}

void JsonTextWriter::Value(const Json::Value& value) {
  switch (value.type()) {
    case Json::nullValue:
      Raw("null", 4);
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
      if (value.asBool()) {
        Raw("true", 4);
      } else {
        Raw("false", 5);
      }
      return;
    case Json::arrayValue:
    case Json::objectValue: {
      if (!StackRoom::Enough()) {
        throw Exceptions::Exception(Exceptions::recoverable,
                                    "a document nested deeper than the stack left holds",
                                    "JsonTextWriter::Value");
      }
      // Through the iterators, for arrays too: indexing one looks each element up.
      const bool object = value.type() == Json::objectValue;
      Raw(object ? '{' : '[');
      const auto end = value.end();
      bool first = true;
      for (auto element = value.begin(); element != end; ++element) {
        if (!first) Raw(',');
        first = false;
        if (object) {
          const char* name_end = nullptr;
          const char* name = element.memberName(&name_end);
          Name(name, static_cast<std::size_t>(name_end - name));
        }
        Value(*element);
      }
      Raw(object ? '}' : ']');
      return;
    }
  }
}

void JsonTextWriter::Double(double value) {
  if (!std::isfinite(value)) {
    if (std::isnan(value)) {
      Raw("NaN", 3);
    } else if (value < 0) {
      Raw("-Infinity", 9);
    } else {
      Raw("Infinity", 8);
    }
    return;
  }
  if (value == 0.0) {
    if (std::signbit(value)) {
      Raw("-0.0", 4);
    } else {
      Raw("0.0", 3);
    }
    return;
  }
  char* const out = Room(kDoubleRoom);
  char* end = SeventeenDigits(value, out);
  if (end == nullptr) {
    // std::to_chars with a precision writes what printf's "%.17g" writes.
    end = std::to_chars(out, out + kDoubleRoom, value, std::chars_format::general, 17).ptr;
    const auto length = static_cast<std::size_t>(end - out);
    if (std::memchr(out, '.', length) == nullptr && std::memchr(out, 'e', length) == nullptr) {
      *end++ = '.';  // a double stays a double when read back
      *end++ = '0';
    }
  }
  _cursor = end;
}

void JsonTextWriter::Int(Json::Int64 value) {
  char* const out = Room(24);
  if (value >= 0 && value < 10) {  // the most common: a tracker, a station, a flag
    *out = static_cast<char>('0' + value);
    _cursor = out + 1;
    return;
  }
  _cursor = std::to_chars(out, out + 24, value).ptr;
}

void JsonTextWriter::UInt(Json::UInt64 value) {
  char* const out = Room(24);
  if (value < 10) {
    *out = static_cast<char>('0' + value);
    _cursor = out + 1;
    return;
  }
  _cursor = std::to_chars(out, out + 24, value).ptr;
}

void JsonTextWriter::String(const char* text, std::size_t length) {
  const char* const end = text + length;
  const char* const clean_end = FirstToEscape(text, end);
  const auto clean = static_cast<std::size_t>(clean_end - text);
  char* out = Room(clean + 2);  // with the closing quote, for a text without escapes
  *out++ = '"';
  std::memcpy(out, text, clean);
  _cursor = out + clean;
  if (clean_end != end) Escaped(clean_end, end);
  Raw('"');
}

void JsonTextWriter::Escaped(const char* text, const char* end) {
  const char* run = text;  // start of the bytes not yet copied
  for (const char* c = text; c < end; ++c) {
    const auto byte = static_cast<unsigned char>(*c);
    if (!NeedsEscape(byte)) continue;
    Raw(run, static_cast<std::size_t>(c - run));
    char* out = Room(12);
    switch (byte) {
      case '"': out[0] = '\\', out[1] = '"', out += 2; break;
      case '\\': out[0] = '\\', out[1] = '\\', out += 2; break;
      case '\b': out[0] = '\\', out[1] = 'b', out += 2; break;
      case '\f': out[0] = '\\', out[1] = 'f', out += 2; break;
      case '\n': out[0] = '\\', out[1] = 'n', out += 2; break;
      case '\r': out[0] = '\\', out[1] = 'r', out += 2; break;
      case '\t': out[0] = '\\', out[1] = 't', out += 2; break;
      default: {
        unsigned code = CodePoint(c, end);  // leaves c on the sequence's last byte
        if (code < 0x10000) {
          out = WriteEscape(out, code);
        } else {
          code -= 0x10000;
          out = WriteEscape(out, 0xD800 + ((code >> 10) & 0x3FF));
          out = WriteEscape(out, 0xDC00 + (code & 0x3FF));
        }
      }
    }
    _cursor = out;
    run = c + 1;
  }
  Raw(run, static_cast<std::size_t>(end - run));
}

}  // namespace KORA
