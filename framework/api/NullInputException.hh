#ifndef KORA_FRAMEWORK_API_NULLINPUTEXCEPTION_HH
#define KORA_FRAMEWORK_API_NULLINPUTEXCEPTION_HH

#include <string>

#include "framework/api/KORAExceptionBase.hh"

namespace KORA {

/// Thrown by a converter that was handed a null input; names the converter.
class NullInputException : public KORAExceptionBase {
 public:
  explicit NullInputException(const std::string& name) : KORAExceptionBase(name) {}
  ~NullInputException() override = default;

  /// "The input to '<name>' was a null pointer".
  const char* _what() const noexcept override {
    return Compose("The input to '", "' was a null pointer");
  }
};

}  // namespace KORA

#endif
