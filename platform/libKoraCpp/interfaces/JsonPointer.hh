#ifndef KORA_PLATFORM_LIBKORACPP_INTERFACES_JSONPOINTER_HH
#define KORA_PLATFORM_LIBKORACPP_INTERFACES_JSONPOINTER_HH

#include <cstddef>
#include <string>

#include "framework/interfaces/JsonWrapper.hh"

namespace JsonWrapper {
namespace detail {

/// Appends `name` to `out` as a token of a JSON Pointer in a message, the one
/// escape of every path the library names: "~" and "/" escaped as RFC 6901
/// says, a NUL written "\\u0000" so that it does not end the message
/// (NulsEscaped), and, for a name that is not UTF-8, a surrogate held as
/// three bytes written as its escape ("\\udc00") and any other byte that is
/// not UTF-8 as "\\xff", so that the message itself is UTF-8.
inline void AppendPointerToken(std::string& out, const char* name, std::size_t length) {
  static constexpr char kHex[] = "0123456789abcdef";
  // The bytes before `valid_end` are well-formed UTF-8. ASCII always is: the
  // scan starts at another byte only, so that a plain name costs none.
  std::size_t valid_end = 0;
  for (std::size_t i = 0; i < length;) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(name[i + k]); };
    if (i >= valid_end && byte(0) >= 0x80) {
      const std::size_t invalid = FirstInvalidUtf8(name + i, length - i);
      valid_end = invalid == std::string::npos ? length : i + invalid;
      if (invalid == 0) {
        if (byte(0) == 0xED && length - i >= 3 && byte(1) >= 0xA0 && byte(1) <= 0xBF &&
            (byte(2) & 0xC0) == 0x80) {
          const unsigned code = 0xD000u | ((byte(1) & 0x3Fu) << 6) | (byte(2) & 0x3Fu);
          out += "\\u";
          for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(code >> shift) & 0xF];
          i += 3;
        } else {
          out += "\\x";
          out += kHex[byte(0) >> 4];
          out += kHex[byte(0) & 0xF];
          i += 1;
        }
        continue;
      }
    }
    const char c = name[i++];
    if (c == '\0') {
      out += "\\u0000";
    } else if (c == '~') {
      out += "~0";
    } else if (c == '/') {
      out += "~1";
    } else {
      out += c;
    }
  }
}

/// `name` as a token of a JSON Pointer in a message (AppendPointerToken).
inline std::string PointerToken(const char* name, std::size_t length) {
  std::string token;
  AppendPointerToken(token, name, length);
  return token;
}

}  // namespace detail
}  // namespace JsonWrapper

#endif
