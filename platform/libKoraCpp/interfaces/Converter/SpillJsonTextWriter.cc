#include "platform/libKoraCpp/interfaces/Converter/SpillJsonTextWriter.hh"

#include <algorithm>
#include <cstring>
#include <type_traits>
#include <utility>

#include "platform/libKoraCpp/interfaces/Converter/SpillWalk.hh"
#include "platform/libKoraCpp/interfaces/JsonTextWriter.hh"

namespace KORA {
namespace {

/// JsonCpp's order of member names: bytes compared as unsigned, a prefix first.
int CompareNames(const char* a, std::size_t a_length, const char* b, std::size_t b_length) {
  const int bytes = std::memcmp(a, b, std::min(a_length, b_length));
  if (bytes != 0) return bytes;
  return a_length < b_length ? -1 : a_length > b_length ? 1 : 0;
}

/// Appends the text as JsonWrapper::JsonToString writes the document.
class TextSink {
 public:
  /// JsonCpp writes an object's members sorted by name.
  static constexpr bool kSortedMembers = true;

  /// Appends to `text`, borrowed.
  explicit TextSink(std::string& text) : _out(text) {}

  /// An object being written: the unknown members are merged in, in order,
  /// as the known ones come.
  class Scope {
   public:
    Scope(JsonTextWriter& out, const Json::Value& unknown) : _out(out) {
      if (unknown.isObject() && !unknown.empty()) {
        _member = unknown.begin();
        _end = unknown.end();
        _unknown = true;
      }
      _out.Raw('{');
    }

    template <std::size_t Length>
    void Member(const char* name, std::integral_constant<std::size_t, Length>) {
      if (_unknown) WriteUnknownBefore(name, Length);
      Separate();
      _out.PlainName<Length>(name);
    }

    void End() {
      for (; _unknown && _member != _end; ++_member) {
        const char* unknown_end = nullptr;
        const char* unknown = _member.memberName(&unknown_end);
        WriteUnknown(unknown, unknown_end);
      }
      _out.Raw('}');
    }

   private:
    /// The unknown members whose names sort before `name`; drops one of that name.
    void WriteUnknownBefore(const char* name, std::size_t length) {
      for (; _member != _end; ++_member) {
        const char* unknown_end = nullptr;
        const char* unknown = _member.memberName(&unknown_end);
        const int order =
            CompareNames(name, length, unknown, static_cast<std::size_t>(unknown_end - unknown));
        if (order < 0) break;
        if (order == 0) {  // the known member replaces it
          ++_member;
          break;
        }
        WriteUnknown(unknown, unknown_end);
      }
      _unknown = _member != _end;
    }
    void Separate() {
      if (!_first) _out.Raw(',');
      _first = false;
    }
    void WriteUnknown(const char* name, const char* name_end) {
      Separate();
      _out.Name(name, static_cast<std::size_t>(name_end - name));
      _out.Value(*_member);
    }

    JsonTextWriter& _out;
    Json::Value::const_iterator _member;
    Json::Value::const_iterator _end;
    bool _unknown = false;  // whether unknown members are left to write
    bool _first = true;
  };

  Scope Object(const Json::Value& unknown) { return Scope(_out, unknown); }

  template <class WriteElement>
  void List(std::size_t count, WriteElement write_element) {
    _out.Raw('[');
    for (std::size_t index = 0; index < count; ++index) {
      if (index > 0) _out.Raw(',');
      write_element(index);
    }
    _out.Raw(']');
  }

  void Int(int value) { _out.Int(value); }
  void Double(double value) { _out.Double(value); }
  void String(const std::string& value) { _out.String(value); }
  void Value(const Json::Value& value) { _out.Value(value); }
  void Vector(const ThreeVector& vector) {
    _out.Raw("{\"x\":", 5);
    _out.Double(vector.x());
    _out.Raw(",\"y\":", 5);
    _out.Double(vector.y());
    _out.Raw(",\"z\":", 5);
    _out.Double(vector.z());
    _out.Raw('}');
  }
  /// The pointer written piece by piece: it holds nothing to escape.
  void Reference(const SpillWalk::Place* place) {
    if (place == nullptr) {
      _out.Raw("null", 4);
      return;
    }
    static constexpr char kEvents[] = "{\"$ref\":\"#/recon_events/";
    static constexpr char kSciFi[] = "/scifi_event/";
    _out.Raw(kEvents, sizeof kEvents - 1);
    _out.UInt(place->event);
    _out.Raw(kSciFi, sizeof kSciFi - 1);
    _out.Raw(place->list, std::strlen(place->list));
    _out.Raw('/');
    _out.UInt(place->index);
    _out.Raw("\"}", 2);
  }

 private:
  JsonTextWriter _out;
};

}  // namespace

SpillJsonTextWriter::SpillJsonTextWriter(std::string location) : _location(std::move(location)) {}

void SpillJsonTextWriter::Write(const Spill& spill, std::string& text) const {
  TextSink sink(text);
  SpillWalk(_location, spill).Write(sink);
}

}  // namespace KORA
