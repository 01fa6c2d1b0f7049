#ifndef KORA_PLATFORM_LIBKORACPP_INTERFACES_JSONTEXTWRITER_HH
#define KORA_PLATFORM_LIBKORACPP_INTERFACES_JSONTEXTWRITER_HH

#include <cstddef>
#include <string>

#include <json/value.h>

namespace KORA {

/// Appends JSON text to a string exactly as JsonWrapper::JsonToString writes
/// it (JsonCpp 1.9.5's compact form with the framework's settings): object
/// members sorted by name, no spaces, doubles with 17 significant digits and
/// ".0" when that has neither point nor exponent, NaN, Infinity and
/// -Infinity, non-ASCII text as \u escapes. Lets a writer emit a document
/// piece by piece without building a Json::Value.
class JsonTextWriter {
 public:
  /// Appends to `text`, which is borrowed and must outlive the writer.
  explicit JsonTextWriter(std::string& text) : _text(text) {}

  /// Any document, as JsonToString writes it.
  void Value(const Json::Value& value);
  /// A real number (a Json::realValue).
  void Double(double value);
  /// An integer (a Json::intValue).
  void Int(Json::Int64 value);
  /// An unsigned integer (a Json::uintValue).
  void UInt(Json::UInt64 value);
  /// A string of `length` bytes, quoted and escaped.
  void String(const char* text, std::size_t length);
  void String(const std::string& text) { String(text.data(), text.size()); }
  /// A member name and the colon after it.
  void Name(const char* name, std::size_t length) {
    String(name, length);
    _text += ':';
  }
  /// Text copied as it is: punctuation, or a name already quoted.
  void Raw(char c) { _text += c; }
  void Raw(const char* text, std::size_t length) { _text.append(text, length); }

 private:
  std::string& _text;
};

}  // namespace KORA

#endif
