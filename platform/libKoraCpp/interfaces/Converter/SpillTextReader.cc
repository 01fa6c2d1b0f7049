#include "platform/libKoraCpp/interfaces/Converter/SpillTextReader.hh"

#include <simdjson.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <json/value.h>
#if defined(__SSE2__) && !defined(RAPIDJSON_SSE2)
#define RAPIDJSON_SSE2  // strings scanned 16 bytes at a time (the copy is padded for it)
#endif
#include <rapidjson/reader.h>

#include "framework/interfaces/DataStructure/KnownMembers.hh"
#include "framework/interfaces/DataStructure/ReconEvent.hh"
#include "framework/interfaces/DataStructure/SciFiEvent.hh"
#include "framework/interfaces/DataStructure/SciFiHelicalPRTrack.hh"
#include "framework/interfaces/DataStructure/SciFiSeed.hh"
#include "framework/interfaces/DataStructure/SciFiSpacePoint.hh"
#include "framework/interfaces/DataStructure/SciFiStraightPRTrack.hh"
#include "framework/interfaces/DataStructure/Spill.hh"
#include "framework/interfaces/JsonWrapper.hh"
#include "framework/interfaces/StackRoom.hh"
#include "platform/libKoraCpp/interfaces/Converter/SimdDocumentEvents.hh"
#include "platform/libKoraCpp/interfaces/JsonDocumentBuilder.hh"
#include "platform/libKoraCpp/interfaces/JsonTextBuilder.hh"

namespace KORA {
namespace {

using JsonWrapper::detail::CopyUtf8WithoutNul;
using JsonWrapper::detail::DecodedNumber;
using JsonWrapper::detail::DecodeNumber;
using JsonWrapper::detail::HoldsSurrogate;
using JsonWrapper::detail::JsonDocumentBuilder;
using JsonWrapper::detail::Number;

/// What an open container of the text is in the spill format.
enum class Kind : std::uint8_t {
  kSpill, kReconEvents, kReconEvent, kSciFiEvent,
  kSpacePoints, kHelicalTracks, kStraightTracks, kSeeds,      // the lists of a SciFi event
  kSpacePoint, kHelicalTrack, kStraightTrack, kSeed,
  kVector, kReference, kReferences, kStateVector, kCovariance, kCovarianceRow,
};

using Name = MemberName;
/// The name of the next value when it is not one its object knows.
constexpr auto kUnknownName = static_cast<Name>(kMemberNameCount);

/// A member name as a bit of Frame::seen.
constexpr std::uint32_t Bit(Name name) { return std::uint32_t(1) << static_cast<int>(name); }
static_assert(kMemberNameCount <= 32, "every member name has a bit of Frame::seen");

/// The bits of the members an object of `known` must hold.
constexpr std::uint32_t RequiredBits(const KnownMembers& known) {
  std::uint32_t bits = 0;
  for (const KnownMember& member : known) {
    if (member.required) bits |= Bit(member.name);
  }
  return bits;
}

// A three-vector's coordinates, as indices of Reader::_vector.
static_assert(static_cast<int>(Name::kY) == static_cast<int>(Name::kX) + 1 &&
              static_cast<int>(Name::kZ) == static_cast<int>(Name::kX) + 2);

// What Reader::Close requires of the objects that must hold members.
constexpr std::uint32_t kHelicalTrackRequired = RequiredBits(KnownMembers::kHelicalTrack);
constexpr std::uint32_t kStraightTrackRequired = RequiredBits(KnownMembers::kStraightTrack);
constexpr std::uint32_t kSeedRequired = RequiredBits(KnownMembers::kSeed);
// A three-vector and a reference hold exactly their members.
constexpr std::uint32_t kThreeVectorRequired = RequiredBits(KnownMembers::kThreeVector);
constexpr std::uint32_t kReferenceRequired = RequiredBits(KnownMembers::kReference);

/// The members a container of `kind` knows (KnownMembers, the table of its
/// class), none for a list.
std::pair<const KnownMember*, std::size_t> KnownNames(Kind kind) {
  const auto of = [](const KnownMembers& known) { return std::make_pair(known.begin(), known.size()); };
  switch (kind) {
    case Kind::kSpill: return of(KnownMembers::kSpill);
    case Kind::kReconEvent: return of(KnownMembers::kReconEvent);
    case Kind::kSciFiEvent: return of(KnownMembers::kSciFiEvent);
    case Kind::kSpacePoint: return of(KnownMembers::kSpacePoint);
    case Kind::kHelicalTrack: return of(KnownMembers::kHelicalTrack);
    case Kind::kStraightTrack: return of(KnownMembers::kStraightTrack);
    case Kind::kSeed: return of(KnownMembers::kSeed);
    case Kind::kVector: return of(KnownMembers::kThreeVector);
    case Kind::kReference: return of(KnownMembers::kReference);
    default: return {nullptr, 0};
  }
}

/// The lists of a SciFi event: the member that holds each, the list as
/// SciFiEvent numbers it, and the kinds of the list and of its elements.
struct EventList {
  Name name;
  SciFiEvent::List list;
  Kind kind;
  Kind element;
};
constexpr EventList kEventLists[] = {
    {Name::kSpacePoints, SciFiEvent::kSpacePoints, Kind::kSpacePoints, Kind::kSpacePoint},
    {Name::kHelicalTracks, SciFiEvent::kHelicalTracks, Kind::kHelicalTracks, Kind::kHelicalTrack},
    {Name::kStraightTracks, SciFiEvent::kStraightTracks, Kind::kStraightTracks, Kind::kStraightTrack},
    {Name::kSeeds, SciFiEvent::kSeeds, Kind::kSeeds, Kind::kSeed},
};
constexpr bool ListsAtTheirNumbers() {
  for (std::size_t index = 0; index < std::size(kEventLists); ++index) {
    if (static_cast<std::size_t>(kEventLists[index].list) != index) return false;
  }
  return true;
}
static_assert(ListsAtTheirNumbers(), "each list at the index SciFiEvent gives it");
static_assert(KnownMembers::kSciFiEvent.SameAs(std::size(kEventLists),
                                               [](std::size_t index) { return MemberText(kEventLists[index].name); }),
              "the lists are the members a SciFi event knows");

/// The index in kEventLists of the list that each member name holds, if any.
struct ListIndices {
  std::uint8_t of[kMemberNameCount] = {};
  constexpr ListIndices() {
    for (std::size_t index = 0; index < std::size(kEventLists); ++index) {
      of[static_cast<std::size_t>(kEventLists[index].name)] = static_cast<std::uint8_t>(index);
    }
  }
};
constexpr ListIndices kListIndices;

/// The list of a SciFi event that the member `name` holds.
const EventList& ListNamed(Name name) { return kEventLists[kListIndices.of[static_cast<std::size_t>(name)]]; }

/// A piece of the JSON Pointer of an object of a SciFi event's list, joined
/// at compile time from the names of the table, as SpillJsonReader joins the
/// path under which it registers the object: "#/recon_events/", then the
/// event's index, "/scifi_event/", the list's "spacepoints/" and the index.
/// No name the format knows needs an escape.
class PointerPiece {
 public:
  constexpr PointerPiece(std::string_view first, std::string_view second, std::string_view third = {}) {
    for (const std::string_view part : {first, second, third}) {
      for (const char c : part) _bytes[_size++] = c;
    }
  }
  constexpr std::string_view View() const { return std::string_view(_bytes, _size); }

 private:
  char _bytes[32] = {};
  std::size_t _size = 0;
};
constexpr PointerPiece kEventsPiece("#/", MemberText(Name::kReconEvents), "/");
constexpr PointerPiece kSciFiEventPiece("/", MemberText(Name::kSciFiEvent), "/");
constexpr PointerPiece kListPieces[] = {
    {MemberText(kEventLists[SciFiEvent::kSpacePoints].name), "/"},
    {MemberText(kEventLists[SciFiEvent::kHelicalTracks].name), "/"},
    {MemberText(kEventLists[SciFiEvent::kStraightTracks].name), "/"},
    {MemberText(kEventLists[SciFiEvent::kSeeds].name), "/"},
};
static_assert(std::size(kListPieces) == std::size(kEventLists), "a piece for each list");

/// A reference read, resolved once the whole spill is read: to a space point
/// (an element of an array of references) or to a track (a seed's).
struct PendingReference {
  const char* target;  // in the text parsed in place, which outlives the parse
  std::size_t length;
  TRefArray* array;  // set when the track's list of references closes
  Int_t slot;
  TRef* ref;         // for a seed's track
};

/// An open container of the text.
struct Frame {
  Kind kind;
  Name member = kUnknownName;  // of the next value, in an object
  std::uint32_t seen = 0;      // the known members read, in an object
  std::size_t count = 0;       // elements read, in a list
  TObject* object = nullptr;   // the object being read, if any
  ReconEvent* event = nullptr;
  SciFiEvent* scifi = nullptr;
  WrittenMembers unknown;      // the members the format does not know, as text
  std::string key;             // the name of the next value when unknown
};

/// Where a SciFi event's objects are in Reader::_objects, by list.
struct EventObjects {
  bool scifi = false;
  std::uint32_t start[std::size(kEventLists)] = {};
  std::uint32_t count[std::size(kEventLists)] = {};
};

/// The spill read from rapidjson's events. Every handler returns false to
/// decline the text: the parse then stops. One reader serves a thread's
/// spills one after another, keeping the memory of its lists.
class Reader : public rapidjson::BaseReaderHandler<rapidjson::UTF8<>, Reader> {
 public:
  Reader() { _frames.reserve(16); }
  Reader(const Reader&) = delete;  // the builder refers to _captured
  Reader& operator=(const Reader&) = delete;

  /// Readies the reader for a new spill.
  void Start() {
    _spill = std::make_unique<Spill>();
    _depth = 0;
    _events.clear();
    _objects.clear();
    _references.clear();
    _list_start = 0;
    _reference = nullptr;
    _reference_length = 0;
    _text = nullptr;
    _length = 0;
    _state.clear();
    _covariance.clear();
    _rows.clear();
    _row_start = 0;
    _captured = Json::Value();
    _capturing = false;
    _capture_depth = 0;
    _limit = static_cast<std::size_t>(JsonWrapper::NestingLimitHere());
  }

  /// Frees what the last read left: the spill of a declined text, a value
  /// captured in part.
  void Finish() {
    _spill.reset();
    for (std::size_t i = 0; i < _depth; ++i) _frames[i].unknown = WrittenMembers();
    _captured = Json::Value();
  }

  bool Null() {
    return Capturing() ? Forward([](auto& builder) { return builder.Null(); }) : Value(kNull);
  }
  bool Bool(bool value) {
    const auto event = [value](auto& builder) { return builder.Bool(value); };
    if (Capturing()) return Forward(event);
    // No member of the format is a bool: only an unknown member may be one.
    if (!InUnknownMember()) return false;
    StartCapture();
    return Forward(event);
  }
  bool RawNumber(const char* text, rapidjson::SizeType length, bool copy) {
    if (Capturing()) {
      return Forward([=](auto& builder) { return builder.RawNumber(text, length, copy); });
    }
    const Number decoded = DecodeNumber(text, length, _number);
    // Digits beyond a document's integers: where a double is read, their
    // nearest double (past the doubles none); declined anywhere else, where
    // the value would change.
    const bool read = decoded == Number::kOutOfRange ? AtReal() && std::isfinite(_number.AsDouble())
                                                     : decoded == Number::kDecoded;
    return read && Value(kNumber);
  }
  /// A number decoded already (SimdDocumentEvents): what RawNumber does
  /// with a token that DecodeNumber decodes to `number`.
  bool Decoded(const DecodedNumber& number) {
    if (Capturing()) {
      return Forward([&number](auto& builder) {
        if constexpr (std::is_same_v<std::decay_t<decltype(builder)>, JsonTextBuilder>) {
          return builder.Number(number);
        } else {
          return builder.Decoded(number);
        }
      });
    }
    _number = number;
    return Value(kNumber);
  }
  bool String(const char* text, rapidjson::SizeType length, bool copy) {
    if (Capturing()) return Forward([=](auto& builder) { return builder.String(text, length, copy); });
    if (HoldsSurrogate(text, length)) return false;
    _text = text;
    _length = length;
    return Value(kString);
  }
  bool StartObject() {
    // rapidjson's parse goes a level deeper for each container.
    if (!KORA::StackRoom::EnoughAt(_depth + _capture_depth)) return false;
    if (Capturing()) {
      ++_capture_depth;
      return Forward([](auto& builder) { return builder.StartObject(); });
    }
    return Value(kObject);
  }
  bool StartArray() {
    if (!KORA::StackRoom::EnoughAt(_depth + _capture_depth)) return false;
    if (Capturing()) {
      ++_capture_depth;
      return Forward([](auto& builder) { return builder.StartArray(); });
    }
    return Value(kArray);
  }
  bool Key(const char* text, rapidjson::SizeType length, bool copy) {
    if (Capturing()) return Forward([=](auto& builder) { return builder.Key(text, length, copy); });
    Frame& frame = _frames[_depth - 1];
    const auto [names, size] = KnownNames(frame.kind);
    for (std::size_t i = 0; i < size; ++i) {
      // The first bytes tell the names of one length apart (x, y, z; tracker, station): memcmp, a call,
      // only confirms the match.
      const KnownMember& known = names[i];
      if (known.text.size() == length && known.text[0] == text[0] &&
          std::memcmp(known.text.data(), text, length) == 0) {
        if ((frame.seen & Bit(known.name)) != 0) return false;  // named twice
        frame.seen |= Bit(known.name);
        frame.member = known.name;
        return true;
      }
    }
    if (frame.kind == Kind::kVector || frame.kind == Kind::kReference) return false;
    if (HoldsSurrogate(text, length)) return false;
    frame.member = kUnknownName;
    frame.key.assign(text, length);
    return true;
  }
  bool EndObject(rapidjson::SizeType members) {
    if (Capturing()) {
      --_capture_depth;
      return Forward([members](auto& builder) { return builder.EndObject(members); });
    }
    return Close();
  }
  bool EndArray(rapidjson::SizeType elements) {
    if (Capturing()) {
      --_capture_depth;
      return Forward([elements](auto& builder) { return builder.EndArray(elements); });
    }
    return Close();
  }

  /// Resolves the references read; false when one leads to no object of the
  /// kind it must lead to.
  bool ResolveReferences() {
    for (const PendingReference& pending : _references) {
      TObject* object = Find(pending.target, pending.length, pending.ref == nullptr);
      if (object == nullptr) return false;
      if (pending.ref != nullptr) {
        *pending.ref = object;
      } else {
        pending.array->AddAt(object, pending.slot);
      }
    }
    return true;
  }

  std::unique_ptr<Spill> TakeSpill() { return std::move(_spill); }

 private:
  enum Token { kNull, kNumber, kString, kObject, kArray, kOther };

  bool Capturing() const { return _capturing; }

  /// Whether the next value is one the format reads as a double: a space
  /// point's npe, a three-vector's x, y or z, an element of a seed's state
  /// vector or of a row of its covariance.
  bool AtReal() const {
    if (_depth == 0) return false;
    const Frame& frame = _frames[_depth - 1];
    switch (frame.kind) {
      case Kind::kVector: case Kind::kStateVector: case Kind::kCovarianceRow:
        return true;
      case Kind::kSpacePoint:
        return frame.member == Name::kNpe;
      default:
        return false;
    }
  }

  /// Whether the next value is that of a member the format does not know.
  bool InUnknownMember() const {
    if (_depth == 0) return false;
    switch (_frames[_depth - 1].kind) {
      case Kind::kSpill: case Kind::kReconEvent: case Kind::kSciFiEvent: case Kind::kSpacePoint:
      case Kind::kHelicalTrack: case Kind::kStraightTrack: case Kind::kSeed:
        return _frames[_depth - 1].member == kUnknownName;
      default:
        return false;
    }
  }

  /// Starts capturing the next value: the error records as a document, an
  /// unknown member as its text (a repeated name keeps the last value, as
  /// in a document).
  void StartCapture() {
    _capturing_document = _frames[_depth - 1].member == Name::kErrors;
    if (_capturing_document) {
      if (!_captured.isNull()) _captured = Json::Value();
      _builder.Restart(_captured, _depth);
      _builder.LimitNesting(_limit);
    } else {
      _text_builder.Restart(_depth, _limit);
    }
    _capturing = true;
    _capture_depth = 0;
  }

  /// Hands an event, `event(builder)`, to the builder of a captured value;
  /// once the value is whole, it goes where it belongs.
  template <class Event>
  bool Forward(Event event) {
    if (!(_capturing_document ? event(_builder) : event(_text_builder))) return false;
    if (_capture_depth == 0) {
      _capturing = false;
      Frame& frame = _frames[_depth - 1];
      if (_capturing_document) {
        _spill->SetErrors(std::move(_captured));
        if (!_captured.isNull()) _captured = Json::Value();  // the value a repeated name replaced
      } else {
        frame.unknown.Add(frame.key, _text_builder.Text());
      }
    }
    return true;
  }

  /// Starts capturing the value that begins with `token` (StartCapture).
  bool Capture(Token token) {
    StartCapture();
    switch (token) {
      case kNull: return Forward([](auto& builder) { return builder.Null(); });
      case kNumber:  // already decoded (only an unknown member is captured from a number)
        return Forward([this](auto& builder) {
          if constexpr (std::is_same_v<std::decay_t<decltype(builder)>, JsonTextBuilder>) {
            return builder.Number(_number);
          } else {
            return false;
          }
        });
      case kString:
        return Forward([this](auto& builder) { return builder.String(_text, _length, true); });
      case kObject:
        ++_capture_depth;
        return Forward([](auto& builder) { return builder.StartObject(); });
      case kArray:
        ++_capture_depth;
        return Forward([](auto& builder) { return builder.StartArray(); });
      case kOther:
        break;
    }
    return false;
  }

  /// A value (but a bool, which Bool handles) outside a captured one.
  bool Value(Token token) {
    if (_depth >= _limit) return false;  // nested past what this thread reads
    if (_depth == 0) {
      if (token != kObject) return false;  // a spill is an object
      Push(Kind::kSpill, nullptr);
      return true;
    }
    Frame& frame = _frames[_depth - 1];
    switch (frame.kind) {
      case Kind::kReconEvents: {
        if (token != kObject) return false;
        auto event = std::make_unique<ReconEvent>();
        ReconEvent* raw = event.get();
        _spill->GetReconEvents()->push_back(raw);
        event.release();  // the spill's now
        _events.emplace_back();
        ++frame.count;
        Push(Kind::kReconEvent, nullptr).event = raw;
        return true;
      }
      case Kind::kSpacePoints: return Element<SciFiSpacePoint>(token, frame, SciFiEvent::kSpacePoints);
      case Kind::kHelicalTracks:
        return Element<SciFiHelicalPRTrack>(token, frame, SciFiEvent::kHelicalTracks);
      case Kind::kStraightTracks:
        return Element<SciFiStraightPRTrack>(token, frame, SciFiEvent::kStraightTracks);
      case Kind::kSeeds: return Element<SciFiSeed>(token, frame, SciFiEvent::kSeeds);
      case Kind::kReferences:
        ++frame.count;
        if (token == kNull) return true;  // a null reference stays empty
        if (token != kObject) return false;
        Push(Kind::kReference, nullptr);
        return true;
      case Kind::kStateVector:
        if (token != kNumber) return false;  // any number
        _state.push_back(_number.AsDouble());
        return true;
      case Kind::kCovariance:
        if (token != kArray) return false;
        ++frame.count;
        _row_start = _covariance.size();
        Push(Kind::kCovarianceRow, nullptr);
        return true;
      case Kind::kCovarianceRow:
        if (token != kNumber) return false;  // any number
        _covariance.push_back(_number.AsDouble());
        return true;
      default:
        break;
    }
    if (frame.member == kUnknownName) return Capture(token);
    return Member(token, frame);
  }

  /// A new object of the list `index` of a SciFi event, registered for the references.
  template <class T>
  bool Element(Token token, Frame& list, SciFiEvent::List index) {
    if (token != kObject) return false;
    T* raw = new T();
    SciFiEvent& scifi = *_frames[_depth - 2].scifi;
    // add_... takes the object over, also when it throws.
    if constexpr (std::is_same_v<T, SciFiSpacePoint>) {
      scifi.add_spacepoint(raw);
    } else if constexpr (std::is_same_v<T, SciFiHelicalPRTrack>) {
      scifi.add_helical_track(raw);
    } else if constexpr (std::is_same_v<T, SciFiStraightPRTrack>) {
      scifi.add_straight_track(raw);
    } else {
      scifi.add_seed(raw);
    }
    _objects.push_back(raw);
    ++_events.back().count[index];
    ++list.count;
    Push(kEventLists[index].element, raw);
    if constexpr (std::is_same_v<T, SciFiSeed>) {
      _state.clear();
      _covariance.clear();
      _rows.clear();
    }
    return true;
  }

  /// The value of the known member `frame.member` of the object `frame`.
  bool Member(Token token, Frame& frame) {
    const Name member = frame.member;
    switch (member) {
      case Name::kDaqEventType:
        if (token != kString) return false;
        _spill->SetDaqEventType(std::string(_text, _length));
        return true;
      case Name::kRef: {
        if (token != kString || _length < 2 || _text[0] != '#' || _text[1] != '/') return false;
        _reference = _text;
        _reference_length = _length;
        return true;
      }
      case Name::kReconEvents:
        if (token == kNull) return true;  // no list
        if (token != kArray) return false;
        _spill->SetReconEvents(new std::vector<ReconEvent*>());
        Push(Kind::kReconEvents, nullptr);
        return true;
      case Name::kErrors:
        return token == kObject && Capture(kObject);
      case Name::kSciFiEvent: {
        if (token == kNull) return true;  // absent
        if (token != kObject) return false;
        auto scifi = std::make_unique<SciFiEvent>();
        SciFiEvent* raw = scifi.get();
        frame.event->SetSciFiEvent(scifi.release());
        _events.back().scifi = true;
        Push(Kind::kSciFiEvent, nullptr).scifi = raw;
        return true;
      }
      case Name::kSpacePoints:
      case Name::kHelicalTracks:
      case Name::kStraightTracks:
      case Name::kSeeds: {
        if (token != kArray) return false;
        if (frame.kind == Kind::kSciFiEvent) {
          const EventList& list = ListNamed(member);
          frame.scifi->set_has_list(list.list, true);
          _events.back().start[list.list] = static_cast<std::uint32_t>(_objects.size());
          Push(list.kind, nullptr);
        } else {
          _list_start = _references.size();
          Push(Kind::kReferences, nullptr);
        }
        return true;
      }
      case Name::kPosition:
      case Name::kMomentum:
        if (token != kObject) return false;
        Push(Kind::kVector, nullptr);
        return true;
      case Name::kStateVector:
      case Name::kCovariance:
        if (token != kArray) return false;
        Push(member == Name::kStateVector ? Kind::kStateVector : Kind::kCovariance, nullptr);
        return true;
      case Name::kPrTrack:
        if (token == kNull) return true;
        if (token != kObject) return false;
        Push(Kind::kReference, nullptr);
        return true;
      default:
        break;
    }
    // The numbers.
    if (token != kNumber) return false;
    if (member == Name::kNpe || member == Name::kX || member == Name::kY || member == Name::kZ) {
      const double value = _number.AsDouble();  // any number
      if (member == Name::kNpe) {
        static_cast<SciFiSpacePoint*>(frame.object)->set_npe(value);
      } else {
        _vector[static_cast<int>(member) - static_cast<int>(Name::kX)] = value;
      }
      return true;
    }
    // An integral real is that integer, as JsonCpp's asInt reads it.
    if (!_number.IsInt()) return false;
    const int value = _number.AsInt();
    switch (member) {
      case Name::kRunNumber: _spill->SetRunNumber(value); return true;
      case Name::kSpillNumber: _spill->SetSpillNumber(value); return true;
      case Name::kPartEventNumber: frame.event->SetPartEventNumber(value); return true;
      case Name::kStation: static_cast<SciFiSpacePoint*>(frame.object)->set_station(value); return true;
      case Name::kCharge: static_cast<SciFiHelicalPRTrack*>(frame.object)->set_charge(value); return true;
      case Name::kAlgorithm: static_cast<SciFiSeed*>(frame.object)->setAlgorithmFlag(value); return true;
      case Name::kTracker:
        if (frame.kind == Kind::kSpacePoint) {
          static_cast<SciFiSpacePoint*>(frame.object)->set_tracker(value);
        } else if (frame.kind == Kind::kSeed) {
          static_cast<SciFiSeed*>(frame.object)->setTrackerNumber(value);
        } else {
          static_cast<SciFiBasePRTrack*>(frame.object)->set_tracker(value);
        }
        return true;
      default:
        return false;
    }
  }

  Frame& Push(Kind kind, TObject* object) {
    // The frames are kept and reset, so that a container costs no
    // allocation: only a deeper nesting than before adds one.
    if (_depth == _frames.size()) _frames.emplace_back();
    Frame& frame = _frames[_depth++];
    frame.kind = kind;
    frame.member = kUnknownName;
    frame.seen = 0;
    frame.count = 0;
    frame.object = object;
    frame.event = nullptr;
    frame.scifi = nullptr;
    // An object's unknown members were moved out when it closed.
    if (!frame.unknown.empty()) frame.unknown = WrittenMembers();
    frame.key.clear();
    return frame;
  }

  /// Whether the object of `frame` has unknown members to take: a new
  /// object has none already, and handing over none costs a move.
  static bool HasUnknown(const Frame& frame) { return !frame.unknown.empty(); }

  /// Ends the container on top: checks what it must hold and hands it over.
  bool Close() {
    Frame& frame = _frames[_depth - 1];
    switch (frame.kind) {
      case Kind::kSpill:
        if (HasUnknown(frame)) _spill->SetUnknownMembers(std::move(frame.unknown));
        break;
      case Kind::kReconEvent:
        if (HasUnknown(frame)) frame.event->SetUnknownMembers(std::move(frame.unknown));
        break;
      case Kind::kSciFiEvent:
        if (HasUnknown(frame)) frame.scifi->set_unknown_members(std::move(frame.unknown));
        break;
      case Kind::kSpacePoint:
        if (HasUnknown(frame)) {
          static_cast<SciFiSpacePoint*>(frame.object)->set_unknown_members(std::move(frame.unknown));
        }
        break;
      case Kind::kHelicalTrack:
      case Kind::kStraightTrack: {
        const std::uint32_t required =
            frame.kind == Kind::kHelicalTrack ? kHelicalTrackRequired : kStraightTrackRequired;
        if ((frame.seen & required) != required) return false;
        if (HasUnknown(frame)) {
          static_cast<SciFiBasePRTrack*>(frame.object)->set_unknown_members(std::move(frame.unknown));
        }
        break;
      }
      case Kind::kSeed:
        if (!CloseSeed(frame)) return false;
        break;
      case Kind::kVector: {
        if (frame.seen != kThreeVectorRequired) return false;
        Frame& owner = _frames[_depth - 2];
        const ThreeVector vector(_vector[0], _vector[1], _vector[2]);
        if (owner.kind == Kind::kSpacePoint) {
          static_cast<SciFiSpacePoint*>(owner.object)->set_position(vector);
        } else if (owner.member == Name::kPosition) {
          static_cast<SciFiBasePRTrack*>(owner.object)->set_position(vector);
        } else {
          static_cast<SciFiBasePRTrack*>(owner.object)->set_momentum(vector);
        }
        break;
      }
      case Kind::kReference: {
        if (frame.seen != kReferenceRequired) return false;
        Frame& owner = _frames[_depth - 2];
        if (owner.kind == Kind::kReferences) {
          _references.push_back(PendingReference{_reference, _reference_length, nullptr,
                                                 static_cast<Int_t>(owner.count - 1), nullptr});
        } else {
          _references.push_back(PendingReference{
              _reference, _reference_length, nullptr, 0,
              static_cast<SciFiSeed*>(owner.object)->getPRTrackTRefPointer()});
        }
        break;
      }
      case Kind::kReferences: {
        auto& track = *static_cast<SciFiBasePRTrack*>(_frames[_depth - 2].object);
        track.set_spacepoints_pointers(TRefArray(static_cast<Int_t>(frame.count)));
        for (std::size_t i = _list_start; i < _references.size(); ++i) {
          _references[i].array = track.get_spacepoints_pointers();
        }
        break;
      }
      case Kind::kCovarianceRow:
        _rows.push_back(_covariance.size() - _row_start);
        break;
      default:
        break;
    }
    --_depth;
    return true;
  }

  bool CloseSeed(Frame& frame) {
    if ((frame.seen & kSeedRequired) != kSeedRequired) return false;
    const std::size_t size = _state.size();
    if (_rows.size() != size) return false;
    for (const std::size_t row : _rows) {
      if (row != size) return false;
    }
    TMatrixD state_vector(static_cast<Int_t>(size), 1);
    TMatrixD covariance(static_cast<Int_t>(size), static_cast<Int_t>(size));
    for (std::size_t row = 0; row < size; ++row) {
      state_vector(static_cast<Int_t>(row), 0) = _state[row];
      for (std::size_t column = 0; column < size; ++column) {
        covariance(static_cast<Int_t>(row), static_cast<Int_t>(column)) =
            _covariance[row * size + column];
      }
    }
    auto& seed = *static_cast<SciFiSeed*>(frame.object);
    seed.setStateVector(std::move(state_vector));
    seed.setCovariance(std::move(covariance));
    if (HasUnknown(frame)) seed.setUnknownMembers(std::move(frame.unknown));
    return true;
  }

  /// The object a reference's JSON Pointer names: exactly the path under
  /// which SpillJsonReader registers it ("#/recon_events/2/scifi_event/
  /// spacepoints/0", indices without leading zeros, the names the pieces
  /// take from the table), of a space point or of a track as asked; null for
  /// any other.
  TObject* Find(const char* target, std::size_t size, bool space_point) const {
    const char* c = target;
    const char* const end = c + size;
    const auto literal = [&](std::string_view text) {
      if (static_cast<std::size_t>(end - c) < text.size() || std::memcmp(c, text.data(), text.size()) != 0) {
        return false;
      }
      c += text.size();
      return true;
    };
    const auto index = [&](std::size_t& value) {
      if (c == end || *c < '0' || *c > '9') return false;
      if (*c == '0') {
        ++c;
        value = 0;
        return c == end || *c < '0' || *c > '9';
      }
      value = 0;
      for (int digits = 0; c != end && *c >= '0' && *c <= '9'; ++c, ++digits) {
        if (digits == 12) return false;  // beyond any list
        value = value * 10 + static_cast<std::size_t>(*c - '0');
      }
      return true;
    };
    const auto list_named = [&](SciFiEvent::List list) { return literal(kListPieces[list].View()); };
    std::size_t event = 0, element = 0;
    if (!literal(kEventsPiece.View()) || !index(event) || !literal(kSciFiEventPiece.View())) return nullptr;
    int list = -1;
    if (space_point) {
      if (list_named(SciFiEvent::kSpacePoints)) list = SciFiEvent::kSpacePoints;
    } else if (list_named(SciFiEvent::kHelicalTracks)) {
      list = SciFiEvent::kHelicalTracks;
    } else if (list_named(SciFiEvent::kStraightTracks)) {
      list = SciFiEvent::kStraightTracks;
    }
    if (list < 0 || !index(element) || c != end) return nullptr;
    if (event >= _events.size() || !_events[event].scifi) return nullptr;
    const EventObjects& objects = _events[event];
    if (element >= objects.count[list]) return nullptr;
    return _objects[objects.start[list] + element];
  }

  std::unique_ptr<Spill> _spill;
  std::vector<Frame> _frames;         // the open containers are the first _depth
  std::size_t _depth = 0;
  std::vector<EventObjects> _events;  // one a recon event
  std::vector<TObject*> _objects;     // the objects of the SciFi events' lists, in text order
  std::vector<PendingReference> _references;
  std::size_t _list_start = 0;        // the first reference of the open list of references
  const char* _reference = nullptr;   // the pointer of the open reference
  std::size_t _reference_length = 0;

  // The last scalar: a decoded number, a text (where it stands in the text
  // parsed in place).
  DecodedNumber _number;
  const char* _text = nullptr;
  std::size_t _length = 0;

  double _vector[3] = {0, 0, 0};
  std::vector<double> _state;
  std::vector<double> _covariance;    // the rows of the open seed, one after the other
  std::vector<std::size_t> _rows;     // the length of each row
  std::size_t _row_start = 0;

  // A value captured: the error records as a document, an unknown member as text.
  Json::Value _captured;
  JsonDocumentBuilder _builder{_captured};  // one for every document captured
  JsonTextBuilder _text_builder;             // and one for every text
  bool _capturing = false;
  bool _capturing_document = false;
  int _capture_depth = 0;
  std::size_t _limit = 0;  // the deepest nesting read, JsonWrapper::NestingLimitHere
};

/// A thread's copy of the text it parses in place.
struct TextCopy {
  std::unique_ptr<char[]> bytes;
  std::size_t capacity = 0;

  /// Room for `size` bytes and a NUL, up to the end of the NUL's 16-byte
  /// block (rapidjson's SIMD scan loads whole aligned blocks), and the
  /// padding simdjson reads past a text.
  char* Reserve(std::size_t size) {
    if (size + 1 + simdjson::SIMDJSON_PADDING > capacity) {
      bytes.reset();  // before the new one: an outsized text needs no second
      static_assert(__STDCPP_DEFAULT_NEW_ALIGNMENT__ >= 16, "the copy's blocks are aligned");
      capacity = (size + 1 + simdjson::SIMDJSON_PADDING + 15) / 16 * 16;
      bytes.reset(new char[capacity]);
    }
    return bytes.get();
  }
};

/// The texts simdjson's parse takes: its document holds about fourteen
/// times a text's size, kept for the thread's next spill, where rapidjson's
/// events hold none. A longer text goes rapidjson's way.
constexpr std::size_t kMostSimdText = std::size_t(256) << 10;

/// The nesting simdjson's parse takes. SimdDocumentEvents recurses a level
/// for each container, as rapidjson's parse does, but in frames of another
/// size: a text nested deeper goes rapidjson's way, so that the reader
/// refuses a nesting past what the stack holds where it always did.
constexpr std::size_t kMostSimdDepth = 64;

/// The stack that a walk of kMostSimdDepth levels has room in, either way,
/// with the reader's margin below it (sanitized frames included).
constexpr std::size_t kSimdStackRoom = std::size_t(1) << 20;

/// The spill of the `size` bytes at `text` (the reader's padded copy),
/// read from simdjson's parse; `handled` is false when that parse left the
/// text to rapidjson's (a text it refuses, which rapidjson may read: NaN;
/// or one holding a number that may underflow).
std::unique_ptr<Spill> ReadBySimd(Reader& reader, simdjson::dom::parser& parser, const char* text,
                                  std::size_t size, bool& handled) {
  handled = false;
  simdjson::dom::element root;
  if (parser.parse(text, size, false).get(root) != simdjson::SUCCESS) return nullptr;
  reader.Start();
  bool zero_read = false;
  std::unique_ptr<Spill> spill;
  if (SimdDocumentEvents(root, reader, zero_read) && reader.ResolveReferences()) spill = reader.TakeSpill();
  reader.Finish();
  handled = !(zero_read && MayHoldUnderflow(text, size));
  if (!handled) spill.reset();
  return spill;
}

/// A thread's simdjson parser, made on its first use (it grows to the
/// longest text it parsed); null when it cannot be made.
simdjson::dom::parser* SimdParser() {
  constexpr std::size_t kFirstCapacity = std::size_t(16) << 10;
  thread_local std::unique_ptr<simdjson::dom::parser> parser;
  if (!parser) {
    auto made = std::make_unique<simdjson::dom::parser>(kMostSimdText);
    if (made->allocate(kFirstCapacity, kMostSimdDepth) != simdjson::SUCCESS) return nullptr;
    parser = std::move(made);
  }
  return parser.get();
}

/// The spill of the NUL-terminated `text`, parsed in place, or null when
/// `reader` declines it.
std::unique_ptr<Spill> ReadInPlace(Reader& reader, char* text) {
  constexpr unsigned kFlags = rapidjson::kParseInsituFlag |
                              rapidjson::kParseNumbersAsStringsFlag |
                              rapidjson::kParseNanAndInfFlag;
  reader.Start();
  rapidjson::Reader parser;
  rapidjson::InsituStringStream stream(text);
  std::unique_ptr<Spill> spill;
  if (!parser.Parse<kFlags>(stream, reader).IsError() && reader.ResolveReferences()) {
    spill = reader.TakeSpill();
  }
  reader.Finish();
  return spill;
}

/// SpillTextReader::Read, by simdjson's parse where `simd` allows it.
Data* ReadText(const char* text, std::size_t size, bool simd) {
  // Parsed in place, in a copy kept for the thread's next spill: rapidjson
  // then hands over each string and number where it stands in the text
  // instead of copying it, byte by byte, onto its own stack first. It reads
  // the same tokens either way. Neither the copy nor the reader is kept
  // after an outsized text.
  constexpr std::size_t kKeptCopy = std::size_t(1) << 20;
  thread_local TextCopy copy;
  thread_local std::unique_ptr<Reader> kept_reader;
  std::unique_ptr<Spill> spill;
  char* const bytes = copy.Reserve(size);
  if (!kept_reader) kept_reader = std::make_unique<Reader>();
  // simdjson's parse first (its stage of numbers and structure is the faster), rapidjson's for what it
  // leaves over: both hand the reader the same events. simdjson refuses all that is declined below
  // before rapidjson's parse: bytes that are no UTF-8 (judged alike) and a NUL, which no JSON text holds
  // outside an escape.
  bool handled = false;
  simdjson::dom::parser* const parser =
      simd && size <= kMostSimdText && StackRoom::Left() >= kSimdStackRoom ? SimdParser() : nullptr;
  if (parser != nullptr) {
    std::memcpy(bytes, text, size);
    spill = ReadBySimd(*kept_reader, *parser, bytes, size, handled);
  }
  // The text JsonWrapper::StringToJson reads with rapidjson, with the same
  // flags, or refuses: what it leaves to JsonCpp (a NUL, which would end
  // rapidjson's text, or bytes that are no UTF-8) is declined here.
  if (!handled && CopyUtf8WithoutNul(text, size, bytes)) {
    bytes[size] = '\0';
    spill = ReadInPlace(*kept_reader, bytes);
  }
  if (copy.capacity > kKeptCopy) {
    copy = TextCopy();
    kept_reader.reset();  // and the lists grown to the text's size
  }
  if (!spill) return nullptr;
  auto data = std::make_unique<Data>();
  data->SetSpill(spill.release());
  return data.release();
}

}  // namespace

Data* SpillTextReader::Read(const char* text, std::size_t size) const { return ReadText(text, size, true); }

Data* SpillTextReader::ReadWithoutSimd(const char* text, std::size_t size) const {
  return ReadText(text, size, false);
}

}  // namespace KORA
