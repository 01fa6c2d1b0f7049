#ifndef KORA_PLATFORM_LIBKORACPP_INTERFACES_JSONDOCUMENTBUILDER_HH
#define KORA_PLATFORM_LIBKORACPP_INTERFACES_JSONDOCUMENTBUILDER_HH

#include <cmath>
#include <cstddef>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include <json/value.h>
#include <rapidjson/reader.h>

#include "framework/interfaces/JsonWrapper.hh"
#include "framework/interfaces/StackRoom.hh"
#include "platform/libKoraCpp/interfaces/JsonPointer.hh"

namespace JsonWrapper {
/// The pieces of JsonWrapper::StringToJson's fast parse (rapidjson events
/// into a document) that the spill text reader shares, so that both read
/// every token alike. Defined in JsonWrapper.cc.
namespace detail {

/// Whether `bytes` hold a surrogate code point (U+D800 to U+DFFF) as three
/// bytes: rapidjson decodes a lone surrogate escape to these.
bool HoldsSurrogate(const char* bytes, std::size_t length);

/// Copies the `size` bytes at `text` to `copy` if they are well-formed UTF-8
/// (as FirstInvalidUtf8 judges) without a NUL, in one pass; false otherwise
/// (`copy` then holding anything).
bool CopyUtf8WithoutNul(const char* text, std::size_t size, char* copy);

/// Throws the refusal of an integer beyond a document's integers at `path`.
[[noreturn]] void ThrowIntegerOutOfRange(const std::string& path);

/// What DecodeNumber made of a token.
enum class Number {
  kDecoded,      // the value is set
  kUndecoded,    // left to JsonCpp: another spelling of a special float, a double out of range
  kOutOfRange,   // digits alone, beyond what a document's integers hold: the number then holds
                 // their nearest double as JsonCpp makes it (infinite past the doubles, which
                 // JsonCpp refuses)
};

/// A number as DecodeNumber decoded it: the integer or the double a document
/// would hold, read as Json::Value reads it without making one.
class DecodedNumber {
 public:
  void SetInt64(Json::Int64 value) {
    _type = Json::intValue;
    _int = value;
  }
  void SetUInt64(Json::UInt64 value) {
    _type = Json::uintValue;
    _uint = value;
  }
  void SetReal(double value) {
    _type = Json::realValue;
    _real = value;
  }

  /// As Json::Value::isInt: an integer within int's range, or a double within
  /// it without a fraction.
  bool IsInt() const {
    constexpr int kMin = std::numeric_limits<int>::min();
    constexpr int kMax = std::numeric_limits<int>::max();
    switch (_type) {
      case Json::intValue: return _int >= kMin && _int <= kMax;
      case Json::uintValue: return _uint <= static_cast<Json::UInt64>(kMax);
      default: {
        double integral_part;
        return _real >= kMin && _real <= kMax && std::modf(_real, &integral_part) == 0.0;
      }
    }
  }
  /// As Json::Value::asInt, for a number that IsInt.
  int AsInt() const {
    switch (_type) {
      case Json::intValue: return static_cast<int>(_int);
      case Json::uintValue: return static_cast<int>(_uint);
      default: return static_cast<int>(_real);
    }
  }
  /// As Json::Value::asDouble (every number is one).
  double AsDouble() const {
    switch (_type) {
      case Json::intValue: return static_cast<double>(_int);
      case Json::uintValue: return static_cast<double>(_uint);
      default: return _real;
    }
  }
  /// Which of the three it holds: Json::intValue (AsInt64),
  /// Json::uintValue (AsUInt64) or Json::realValue (AsDouble).
  Json::ValueType Type() const { return _type; }
  /// The integer, for a number of Type() Json::intValue.
  Json::Int64 AsInt64() const { return _int; }
  /// The integer, for a number of Type() Json::uintValue.
  Json::UInt64 AsUInt64() const { return _uint; }

  /// The number as a document holds it.
  Json::Value ToValue() const {
    switch (_type) {
      case Json::intValue: return Json::Value(_int);
      case Json::uintValue: return Json::Value(_uint);
      default: return Json::Value(_real);
    }
  }

 private:
  Json::ValueType _type = Json::intValue;
  union {
    Json::Int64 _int = 0;
    Json::UInt64 _uint;
    double _real;
  };
};

/// Decodes the number token [begin, begin + length) as JsonCpp's reader
/// does, into `number`.
Number DecodeNumber(const char* begin, std::size_t length, DecodedNumber& number);

/// The same, into a document's value.
Number DecodeNumber(const char* begin, std::size_t length, Json::Value& number);

/// The member name [name, name + length) as a text kept for the whole run
/// (NUL-terminated, the same pointer for the same name), for a document to
/// keep as a Json::StaticString instead of a copy; null for a name not kept:
/// one holding a NUL, a long one, or a new one once a few thousand are kept
/// (the names of the spill format always are). Safe from any thread.
const char* StaticName(const char* name, std::size_t length);

/// Builds a document from rapidjson's events. Refuses (returns false, which
/// stops the parse) what it leaves to JsonCpp: a number it does not decode;
/// and what StringToJson refuses beyond JsonCpp, an integer out of range
/// (but where `reads_as_real` says a double is read) or a lone surrogate,
/// noting the fault; and nesting past its limit or past what the stack
/// holds (rapidjson's parse recurses a level for each container), noting
/// that it is too deep.
class JsonDocumentBuilder
    : public rapidjson::BaseReaderHandler<rapidjson::UTF8<>, JsonDocumentBuilder> {
 public:
  /// Builds into `root`, which stands `depth` containers deep in the text
  /// parsed (0 for the whole document): the nesting limit counts them too.
  explicit JsonDocumentBuilder(Json::Value& root, std::size_t depth = 0,
                               ReadsAsReal reads_as_real = nullptr)
      : _root(&root), _depth(depth), _reads_as_real(reads_as_real) {
    _open.reserve(16);
  }

  /// Starts a new document in `root`, `depth` containers deep, as a new
  /// builder would, but keeping the memory this one holds.
  void Restart(Json::Value& root, std::size_t depth) {
    _root = &root;
    _depth = depth;
    _limit = static_cast<std::size_t>(kNestingLimit);
    _open.clear();
    _static_name = nullptr;
    _key.clear();
    _fault = nullptr;
    _lone_surrogate = false;
    _too_deep = false;
  }

  /// Refuses values nested deeper than `limit` levels (at most kNestingLimit,
  /// counted as it says), the containers around the root included.
  void LimitNesting(std::size_t limit) {
    if (limit < _limit) _limit = limit;
  }

  bool Null() { return Place(Json::Value()); }
  bool Bool(bool value) { return Place(Json::Value(value)); }
  bool RawNumber(const char* text, rapidjson::SizeType length, bool /*copy*/) {
    DecodedNumber number;
    switch (DecodeNumber(text, length, number)) {
      case Number::kDecoded:
        return Place(number.ToValue());
      case Number::kOutOfRange:
        // Where a double is read, the nearest double (none past the doubles,
        // which JsonCpp refuses too).
        if (_reads_as_real != nullptr && std::isfinite(number.AsDouble()) &&
            _reads_as_real(PathHere())) {
          return Place(number.ToValue());
        }
        _fault = [this] { ThrowIntegerOutOfRange(PathHere()); };
        return false;
      case Number::kUndecoded:
        break;
    }
    return false;
  }
  /// A number decoded already, as RawNumber places one that DecodeNumber decoded.
  bool Decoded(const DecodedNumber& number) { return Place(number.ToValue()); }
  bool String(const char* text, rapidjson::SizeType length, bool /*copy*/) {
    if (HoldsSurrogate(text, length)) {
      _lone_surrogate = true;
      return false;
    }
    return Place(Json::Value(text, text + length));
  }
  bool Key(const char* text, rapidjson::SizeType length, bool /*copy*/) {
    if (HoldsSurrogate(text, length)) {
      _lone_surrogate = true;
      return false;
    }
    _static_name = StaticName(text, length);
    if (_static_name == nullptr) _key.assign(text, length);
    return true;
  }

  /// Throws the fault that stopped the parse, if the builder noted one.
  void ThrowFault() const {
    if (_fault) _fault();
  }

  /// Whether a text or a name held a lone surrogate escape (decoded by
  /// rapidjson to three bytes that are no UTF-8).
  bool SawLoneSurrogate() const { return _lone_surrogate; }

  /// Whether the parse stopped at a value nested past the limit, or where
  /// the stack held no further level.
  bool TooDeep() const { return _too_deep; }
  bool StartObject() { return Open(Json::objectValue); }
  bool EndObject(rapidjson::SizeType /*members*/) { return Close(); }
  bool StartArray() { return Open(Json::arrayValue); }
  bool EndArray(rapidjson::SizeType /*elements*/) { return Close(); }

 private:
  /// Whether the next value lies past the nesting limit, counted as
  /// kNestingLimit says; noted.
  bool PastLimit() {
    if (_depth + _open.size() < _limit) return false;
    _too_deep = true;
    return true;
  }

  /// Where the next value goes: the root, the end of the open list, or the
  /// member of the open object named by the last key (a repeated name
  /// replaces the earlier value: JsonCpp keeps the last). Null for a value
  /// past the nesting limit.
  Json::Value* Slot() {
    if (PastLimit()) {
      return nullptr;
    }
    if (_open.empty()) {
      return _root;
    }
    Json::Value& container = *_open.back();
    if (container.isArray()) {
      return &container.append(Json::Value());
    }
    if (_static_name != nullptr) {
      return &container[Json::StaticString(_static_name)];  // the name is not copied
    }
    return container.demand(_key.data(), _key.data() + _key.size());
  }

  /// Puts `value` (left null) in the next slot. Only the payloads are
  /// swapped: a parsed value has no comments or offsets to move, and a list
  /// element is appended as it is rather than as a null then overwritten.
  bool Place(Json::Value& value) {
    if (PastLimit()) {
      return false;
    }
    if (!_open.empty() && _open.back()->isArray()) {
      _open.back()->append(std::move(value));
      return true;
    }
    Json::Value* slot = Slot();
    slot->swapPayload(value);
    return true;
  }

  bool Place(Json::Value&& value) { return Place(value); }

  bool Open(Json::ValueType type) {
    if (!KORA::StackRoom::EnoughAt(_depth + _open.size())) {
      _too_deep = true;
      return false;
    }
    Json::Value* slot = Slot();
    if (slot == nullptr) return false;
    Json::Value container(type);
    slot->swapPayload(container);
    _open.push_back(slot);
    return true;
  }

  bool Close() {
    _open.pop_back();
    return true;
  }

  /// The JSON Pointer of where the parse is: the next value, or the member
  /// of the last key. Made only for a fault: it searches each open container
  /// for the open one inside it.
  std::string PathHere() const {
    std::string path = "#";
    for (std::size_t level = 0; level < _open.size(); ++level) {
      const Json::Value& container = *_open[level];
      path += '/';
      if (level + 1 < _open.size()) {
        for (auto member = container.begin(); member != container.end(); ++member) {
          if (&*member != _open[level + 1]) continue;
          if (container.isArray()) {
            path += std::to_string(member.index());
          } else {
            const char* end = nullptr;
            const char* name = member.memberName(&end);
            path += PointerToken(name, static_cast<std::size_t>(end - name));
          }
          break;
        }
      } else if (container.isArray()) {
        path += std::to_string(container.size());
      } else if (_static_name != nullptr) {
        path += PointerToken(_static_name, std::strlen(_static_name));
      } else {
        path += PointerToken(_key.data(), _key.size());
      }
    }
    return path;
  }

  Json::Value* _root;
  std::size_t _depth;                // containers around the root
  std::size_t _limit = static_cast<std::size_t>(kNestingLimit);
  ReadsAsReal _reads_as_real;        // where an integer out of range is a double, if anywhere
  std::vector<Json::Value*> _open;  // the open containers, innermost last
  const char* _static_name = nullptr;  // the last key, when a kept name
  std::string _key;                    // the last key otherwise
  std::function<void()> _fault;        // throws the fault noted, if any
  bool _lone_surrogate = false;
  bool _too_deep = false;
};

}  // namespace detail
}  // namespace JsonWrapper

#endif
