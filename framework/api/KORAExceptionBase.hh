#ifndef KORA_FRAMEWORK_API_KORAEXCEPTIONBASE_HH
#define KORA_FRAMEWORK_API_KORAEXCEPTIONBASE_HH

#include <exception>
#include <list>
#include <string>
#include <utility>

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
  /// `prefix` + name + `suffix`, kept in the exception so that every returned
  /// text lives as long as the exception. Each distinct text has its own entry:
  /// the base's and a derived class's _what() never hand out each other's text,
  /// whichever runs first. An allocation failure gives the prefix alone rather
  /// than throwing.
  const char* Compose(const char* prefix, const char* suffix) const noexcept {
    try {
      std::string text = prefix + _name + suffix;
      for (const std::string& kept : _texts) {
        if (kept == text) {
          return kept.c_str();
        }
      }
      _texts.push_back(std::move(text));
      return _texts.back().c_str();
    } catch (...) {
      return prefix;
    }
  }

 private:
  std::string _name;
  /// Every text composed so far; list nodes never move, so the pointers handed
  /// out stay valid while more texts are added.
  mutable std::list<std::string> _texts;
};

}  // namespace KORA

#endif
