#ifndef KORA_FRAMEWORK_REFERENCE_STLUTILS_HH
#define KORA_FRAMEWORK_REFERENCE_STLUTILS_HH

#include <sstream>
#include <string>

/// Small helpers around the standard library.
namespace STLUtils {

/// `value` as `operator<<` writes it with default formatting (for an unsigned
/// long: its decimal digits).
template <class T>
std::string ToString(T value) {
  std::stringstream stream(std::ios::in | std::ios::out);
  stream << value;
  return stream.str();
}

}  // namespace STLUtils

#endif
