#include "platform/libKoraCpp/interfaces/Converter/SpillJsonWriter.hh"

#include <utility>

#include "platform/libKoraCpp/interfaces/Converter/SpillWalk.hh"

namespace KORA {
namespace {

/// Builds the document in place: each value goes to the slot that the
/// enclosing object or list has made for it.
class DocumentSink {
 public:
  /// Members in the order of the descriptions, so that faults are named in it.
  static constexpr bool kSortedMembers = false;

  /// Writes into `document`, borrowed.
  explicit DocumentSink(Json::Value& document) : _slot(&document) {}

  class Scope {
   public:
    Scope(DocumentSink& sink, Json::Value& object) : _sink(sink), _object(object) {}
    template <class Length>
    void Member(const char* name, Length /*length*/) {
      _sink._slot = &_object[name];
    }
    void End() {}

   private:
    DocumentSink& _sink;
    Json::Value& _object;
  };

  /// A copy of the members kept from the read, to which the known ones are added.
  Scope Object(const SharedJson& held) {
    const Json::Value& unknown = held.Get();
    Json::Value& object = *_slot;
    object = unknown.isObject() ? unknown : Json::Value(Json::objectValue);
    return Scope(*this, object);
  }

  template <class WriteElement>
  void List(std::size_t count, WriteElement write_element) {
    Json::Value& list = *_slot;
    list = Json::Value(Json::arrayValue);
    for (std::size_t index = 0; index < count; ++index) {
      _slot = &list.append(Json::Value());
      write_element(index);
    }
  }

  void Int(int value) { *_slot = value; }
  void Double(double value) { *_slot = value; }
  void String(const std::string& value) { *_slot = value; }
  void Value(const Json::Value& value) { *_slot = value; }
  void Vector(const ThreeVector& vector) {
    Json::Value& value = *_slot;
    value = Json::Value(Json::objectValue);
    value["x"] = vector.x();
    value["y"] = vector.y();
    value["z"] = vector.z();
  }
  void Reference(const SpillWalk::Place* place) {
    if (place == nullptr) {
      *_slot = Json::Value(Json::nullValue);
      return;
    }
    Json::Value& value = *_slot;
    value = Json::Value(Json::objectValue);
    value["$ref"] = SpillWalk::Pointer(*place);
  }

 private:
  Json::Value* _slot;  // where the next value goes
};

}  // namespace

SpillJsonWriter::SpillJsonWriter(std::string location) : _location(std::move(location)) {}

Json::Value SpillJsonWriter::Write(const Spill& spill) const {
  Json::Value document;
  DocumentSink sink(document);
  SpillWalk(_location, spill).Write(sink);
  return document;
}

}  // namespace KORA
