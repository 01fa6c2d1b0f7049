#ifndef KORA_PLATFORM_LIBKORACPP_INTERFACES_JSONTEXTBUILDER_HH
#define KORA_PLATFORM_LIBKORACPP_INTERFACES_JSONTEXTBUILDER_HH

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include <rapidjson/reader.h>

#include "framework/interfaces/DataStructure/SharedJson.hh"
#include "platform/libKoraCpp/interfaces/JsonDocumentBuilder.hh"
#include "platform/libKoraCpp/interfaces/JsonTextWriter.hh"

namespace KORA {

/// Writes the text of a value from rapidjson's events: exactly what
/// JsonTextWriter writes of the document that JsonWrapper's
/// JsonDocumentBuilder builds from the same events, without building it (an
/// object's members sorted by name, of a name given twice the last value).
/// Refuses (returns false, which stops the parse) what that builder refuses:
/// a number it does not decode or an integer out of range, nesting past the
/// limit, a lone surrogate.
class JsonTextBuilder : public rapidjson::BaseReaderHandler<rapidjson::UTF8<>, JsonTextBuilder> {
 public:
  JsonTextBuilder() { _open.reserve(16); }
  JsonTextBuilder(const JsonTextBuilder&) = delete;  // the writer refers to _text
  JsonTextBuilder& operator=(const JsonTextBuilder&) = delete;

  /// Starts a new value, which stands `depth` containers deep in the text
  /// parsed (the nesting limit counts them too), keeping the memory held;
  /// values nested past `limit` (at most kNestingLimit) are refused.
  void Restart(std::size_t depth,
               std::size_t limit = static_cast<std::size_t>(JsonWrapper::kNestingLimit));
  /// The text of the value begun at Restart, whole once its last event came.
  /// Valid until the next event or Restart.
  std::string_view Text() const { return std::string_view(_out.Data(), _out.Size()); }

  bool Null();
  bool Bool(bool value);
  bool RawNumber(const char* text, rapidjson::SizeType length, bool copy);
  /// A number the caller decoded already.
  bool Number(const JsonWrapper::detail::DecodedNumber& number);
  bool String(const char* text, rapidjson::SizeType length, bool copy);
  bool Key(const char* text, rapidjson::SizeType length, bool copy);
  bool StartObject();
  bool EndObject(rapidjson::SizeType members);
  bool StartArray();
  bool EndArray(rapidjson::SizeType elements);

 private:
  /// An open container: where its text starts (after its bracket) and, of
  /// an object, where its members start in _members.
  struct Open {
    bool object;
    bool first;  // no element or member yet
    std::size_t start;
    std::size_t members;
  };
  /// A member of an open object: its name (in _names) and where its text,
  /// the quoted name to the end of the value, starts.
  struct Member {
    std::size_t name, name_length, start;
  };

  /// Readies the writing of a value: false past the nesting limit; in a
  /// list, the comma before it.
  bool Enter();
  /// Rewrites the members of the object closing, whose text starts at
  /// `open.start`, sorted by name and one of each name.
  void SortMembers(const Open& open);

  std::string _text;
  JsonTextWriter _out{_text};
  std::size_t _depth = 0;
  std::size_t _limit = static_cast<std::size_t>(JsonWrapper::kNestingLimit);
  std::vector<Open> _open;
  std::vector<Member> _members;  // of the open objects, one after the other
  std::string _names;            // their names
  WrittenMembers _sorting;       // the members of an object being sorted: name, whole text
};

}  // namespace KORA

#endif
