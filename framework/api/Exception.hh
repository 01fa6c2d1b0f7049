#ifndef KORA_FRAMEWORK_API_EXCEPTION_HH
#define KORA_FRAMEWORK_API_EXCEPTION_HH

#include <cstdlib>
#include <exception>
#include <string>

namespace KORA {
namespace Exceptions {

/// Severity of an Exceptions::Exception. The module raises only `recoverable`.
enum exceptionLevel { recoverable = 0, nonRecoverable = 1 };

/// The framework's general exception: a level, a message, a location and the
/// stack trace captured where it was made.
///
/// The constructor belongs to the framework library; what() and the
/// destructor are defined here.
class Exception : public std::exception {
 public:
  /// Stores `message` and `location`, captures a readable stack trace, and
  /// makes what() return the message itself.
  Exception(exceptionLevel level, std::string message, std::string location);
  Exception(const Exception& other);
  Exception& operator=(const Exception& other);
  ~Exception() override { std::free(_what); }

  /// The text stored by the constructor; valid as long as the exception.
  const char* what() const noexcept override { return _what != nullptr ? _what : ""; }

  /// The message given to the constructor.
  const std::string& GetMessage() const { return _message; }
  /// Where the exception was raised, e.g. "PyObjectWrapper::lazy_unwrap".
  const std::string& GetLocation() const { return _location; }
  /// The stack trace captured by the constructor, one frame a line.
  const std::string& GetStackTrace() const { return _stacktrace; }
  exceptionLevel GetErrorLevel() const { return _level; }

 private:
  std::string _message;
  std::string _location;
  std::string _stacktrace;
  char* _what = nullptr;  // owned, NUL-terminated; released by the destructor
  exceptionLevel _level;
};

}  // namespace Exceptions
}  // namespace KORA

#endif
