#ifndef KORA_FRAMEWORK_API_KORAEXCEPTIONBASE_HH
#define KORA_FRAMEWORK_API_KORAEXCEPTIONBASE_HH

#include <exception>
#include <string>

namespace KORA {

/// Base of the framework's small exceptions that carry the name of the
/// object that threw them.
class KORAExceptionBase : public std::exception {
 public:
  /// Stores a copy of the thrower's name.
  explicit KORAExceptionBase(const std::string& name) : _name(name) {}
  ~KORAExceptionBase() override = default;

  /// The message of the most derived class (through _what()). The text stays
  /// valid as long as the exception.
  const char* what() const noexcept override { return _what(); }

  /// "A KORAException was thrown by '<name>'".
  virtual const char* _what() const noexcept {
    return Compose("A KORAException was thrown by '", "'");
  }

  /// The thrower's name.
  const std::string& GetName() const { return _name; }

 protected:
  /// `prefix` + name + `suffix`, composed on the first call and kept in the
  /// exception, so every returned text lives as long as the exception; an
  /// allocation failure gives the prefix alone rather than throwing.
  const char* Compose(const char* prefix, const char* suffix) const noexcept {
    try {
      if (_message.empty()) {
        _message = prefix + _name + suffix;
      }
      return _message.c_str();
    } catch (...) {
      return prefix;
    }
  }

 private:
  std::string _name;
  mutable std::string _message;
};

}  // namespace KORA

#endif
