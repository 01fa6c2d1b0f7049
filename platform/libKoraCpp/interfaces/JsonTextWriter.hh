#ifndef KORA_PLATFORM_LIBKORACPP_INTERFACES_JSONTEXTWRITER_HH
#define KORA_PLATFORM_LIBKORACPP_INTERFACES_JSONTEXTWRITER_HH

#include <cstddef>
#include <cstring>
#include <string>

#include <json/value.h>

namespace KORA {

/// Appends JSON text to a string exactly as JsonWrapper::JsonToString writes
/// it (JsonCpp 1.9.5's compact form with the framework's settings): object
/// members sorted by name, no spaces, doubles with 17 significant digits and
/// ".0" when that has neither point nor exponent, NaN, Infinity and
/// -Infinity, non-ASCII text as \u escapes. Lets a writer emit a document
/// piece by piece without building a Json::Value.
///
/// The text is written through a cursor into room made ahead in the string:
/// while the writer lives the string may hold unused bytes after the text;
/// the destructor cuts them off.
class JsonTextWriter {
 public:
  /// Appends to `text`, which is borrowed and must outlive the writer.
  explicit JsonTextWriter(std::string& text);
  /// Leaves `text` holding exactly what it held plus what was written.
  ~JsonTextWriter();
  JsonTextWriter(const JsonTextWriter&) = delete;
  JsonTextWriter& operator=(const JsonTextWriter&) = delete;

  /// Any document, as JsonToString writes it. Throws
  /// Exceptions::Exception for one nested deeper than the stack left holds
  /// (a level of the writer's recursion each).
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
    Raw(':');
  }
  /// A member name of `Length` bytes that needs no escape (printable ASCII
  /// without '"' or '\\', as the data model's own names are), quoted, and
  /// the colon after it: a copy of a size known when compiled.
  template <std::size_t Length>
  void PlainName(const char* name) {
    char* out = Room(Length + 3);
    *out = '"';
    std::memcpy(out + 1, name, Length);
    out[Length + 1] = '"';
    out[Length + 2] = ':';
    _cursor = out + Length + 3;
  }
  /// The bytes of the string so far: what it held and what was written.
  std::size_t Size() const { return static_cast<std::size_t>(_cursor - _text.data()); }
  /// Those bytes; valid until the next write.
  const char* Data() const { return _text.data(); }
  /// Drops what was written after the first `size` bytes (at least what the
  /// string held at the start).
  void Truncate(std::size_t size) { _cursor = &_text[0] + size; }
  /// Text copied as it is: punctuation, or a name already quoted.
  void Raw(char c) { *Room(1) = c, ++_cursor; }
  void Raw(const char* text, std::size_t length) {
    std::memcpy(Room(length), text, length);
    _cursor += length;
  }

 private:
  /// The cursor, with room for at least `bytes` bytes after it.
  char* Room(std::size_t bytes) {
    return static_cast<std::size_t>(_limit - _cursor) >= bytes ? _cursor : Grow(bytes);
  }
  /// Enlarges the string so that `bytes` more fit after the cursor.
  char* Grow(std::size_t bytes);
  /// Writes the escaped form of [text, end), which starts with a byte that
  /// needs an escape.
  void Escaped(const char* text, const char* end);

  std::string& _text;
  char* _cursor;  // the end of the text written, inside _text
  char* _limit;   // the end of _text's room
};

}  // namespace KORA

#endif
