#include "platform/libKoraCpp/interfaces/Converter/SpillJsonTextWriter.hh"

#include <cstring>
#include <string_view>
#include <type_traits>
#include <utility>

#include "platform/libKoraCpp/interfaces/Converter/SpillWalk.hh"
#include "platform/libKoraCpp/interfaces/JsonTextWriter.hh"

namespace KORA {
namespace {

/// Appends the text as JsonWrapper::JsonToString writes the document.
class TextSink {
 public:
  /// JsonCpp writes an object's members sorted by name.
  static constexpr bool kSortedMembers = true;

  /// Appends to `text`, borrowed.
  explicit TextSink(std::string& text) : _out(text) {}

  /// An object being written: the unknown members are merged in, in order,
  /// as the known ones come. Members held as text are copied as they are.
  class Scope {
   public:
    Scope(JsonTextWriter& out, const SharedJson& held) : _out(out), _written(held.Written()) {
      if (_written != nullptr) {
        _left = _written->size();
      } else if (const Json::Value& unknown = held.Get(); unknown.isObject()) {
        _member = unknown.begin();
        _left = unknown.size();
      }
      _out.Raw('{');
    }

    template <std::size_t Length>
    void Member(const char* name, std::integral_constant<std::size_t, Length>) {
      if (_left > 0) WriteUnknownBefore(std::string_view(name, Length));
      Separate();
      _out.PlainName<Length>(name);
    }

    void End() {
      while (_left > 0) WriteUnknown();
      _out.Raw('}');
    }

   private:
    /// The unknown members whose names sort before `name`; drops one of that name.
    void WriteUnknownBefore(std::string_view name) {
      while (_left > 0) {
        const int order = CompareMemberNames(name, UnknownName());
        if (order < 0) break;
        if (order == 0) {  // the known member replaces it
          Skip();
          break;
        }
        WriteUnknown();
      }
    }
    void Separate() {
      if (!_first) _out.Raw(',');
      _first = false;
    }
    /// The name of the next unknown member.
    std::string_view UnknownName() const {
      if (_written != nullptr) return (*_written)[_index].name;
      const char* end = nullptr;
      const char* name = _member.memberName(&end);
      return std::string_view(name, static_cast<std::size_t>(end - name));
    }
    void WriteUnknown() {
      Separate();
      const std::string_view name = UnknownName();
      _out.Name(name.data(), name.size());
      if (_written != nullptr) {
        const std::string_view value = (*_written)[_index].value;
        _out.Raw(value.data(), value.size());
      } else {
        _out.Value(*_member);
      }
      Skip();
    }
    void Skip() {
      --_left;
      if (_written != nullptr) {
        ++_index;
      } else {
        ++_member;
      }
    }

    JsonTextWriter& _out;
    const WrittenMembers* _written;    // the members as text, or null
    std::size_t _index = 0;            // the next of them
    Json::Value::const_iterator _member;  // or the next of a document's
    std::size_t _left = 0;             // unknown members left to write
    bool _first = true;
  };

  Scope Object(const SharedJson& unknown) { return Scope(_out, unknown); }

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
