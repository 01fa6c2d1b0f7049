#include "platform/libKoraCpp/interfaces/Converter/SpillJsonReader.hh"

#include <charconv>
#include <memory>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "framework/api/Exception.hh"
#include "framework/interfaces/DataStructure/KnownMembers.hh"
#include "framework/interfaces/JsonWrapper.hh"
#include "framework/interfaces/Converter/TRefResolver.hh"
#include "framework/reference/RefManager.hh"
#include "framework/reference/TRefArrayResolver.hh"
#include "platform/libKoraCpp/interfaces/JsonPointer.hh"

namespace KORA {
namespace {

using ReferenceResolver::JsonToCpp::RefManager;
using ReferenceResolver::JsonToCpp::TRefArrayResolver;
using ReferenceResolver::JsonToCpp::TRefResolver;

/// Empties the reference manager's tables and queue when made and when gone,
/// so that a read starts from nothing and leaves nothing behind, failed or not.
class ReferenceTablesGuard {
 public:
  ReferenceTablesGuard() { RefManager::GetInstance().ClearReferences(); }
  ~ReferenceTablesGuard() { RefManager::GetInstance().ClearReferences(); }
  ReferenceTablesGuard(const ReferenceTablesGuard&) = delete;
  ReferenceTablesGuard& operator=(const ReferenceTablesGuard&) = delete;
};

/// A JSON Pointer in URI-fragment form ("#/recon_events/0"), its member
/// `name` escaped as every path is (AppendPointerToken). Paths are made for
/// every element of a spill: each is built in one allocation.
std::string Member(const std::string& path, std::string_view name) {
  std::string member;
  member.reserve(path.size() + 1 + name.size() + 8);
  member.append(path);
  member += '/';
  JsonWrapper::detail::AppendPointerToken(member, name.data(), name.size());
  return member;
}

std::string Index(const std::string& path, Json::ArrayIndex index) {
  char digits[16];
  const std::to_chars_result result = std::to_chars(digits, digits + sizeof digits, index);
  const auto length = static_cast<std::size_t>(result.ptr - digits);
  std::string element;
  element.reserve(path.size() + 1 + length);
  element.append(path);
  element += '/';
  element.append(digits, length);
  return element;
}

using Name = MemberName;

// A three-vector's coordinates, as indices of ThreeVector's constructor.
static_assert(static_cast<int>(Name::kY) == static_cast<int>(Name::kX) + 1 &&
              static_cast<int>(Name::kZ) == static_cast<int>(Name::kX) + 2);

/// What a reference may lead to.
enum class Expected { kSpacePoint, kTrack };

/// A reference read, to be checked once every object of the spill is known.
struct ReferenceCheck {
  std::string source;  // path of the reference in the document
  std::string target;  // the JSON Pointer it holds
  Expected expected;
};

/// The state of one read: the location for the exceptions and the references
/// still to be checked.
class Reading {
 public:
  explicit Reading(const std::string& location)
      : _location(location),
        _objects(RefManager::GetInstance().GetTypedPointerValueTable<TObject>()) {}

  [[noreturn]] void Fail(const std::string& path, const std::string& what) const {
    throw Exceptions::Exception(Exceptions::recoverable, path + ": " + what, _location);
  }

  const Json::Value* Find(const Json::Value& object, std::string_view name) const {
    return object.find(name.data(), name.data() + name.size());
  }
  const Json::Value* Find(const Json::Value& object, Name name) const {
    return Find(object, MemberText(name));
  }

  const Json::Value& Required(const Json::Value& object, Name name, const std::string& path) const {
    const Json::Value* value = Find(object, name);
    if (value == nullptr) {
      Fail(Member(path, MemberText(name)), "missing required member");
    }
    return *value;
  }

  void RequireObject(const Json::Value& value, const std::string& path, const char* what) const {
    if (!value.isObject()) {
      Fail(path, std::string("expected ") + what);
    }
  }

  void RequireList(const Json::Value& value, const std::string& path, const char* what) const {
    if (!value.isArray()) {
      Fail(path, std::string("expected a list of ") + what);
    }
  }

  int Int(const Json::Value& value, const std::string& path) const {
    // An integral real (7.0, -0.0, 1e0), as numpy and pandas write integers,
    // is that integer, as JsonCpp's asInt reads it; it is written back as 7.
    if (!value.isInt()) {
      Fail(path, "expected an integer that fits an int");
    }
    return value.asInt();
  }

  double Double(const Json::Value& value, const std::string& path) const {
    if (!value.isDouble()) {  // any JSON number, NaN and infinities included
      Fail(path, "expected a number");
    }
    return value.asDouble();
  }

  // The ...At forms check first and make the path (with `path()`) only for
  // a fault: paths are texts, and a spill has thousands of numbers.

  template <class MakePath>
  int IntAt(const Json::Value& value, MakePath path) const {
    return value.isInt() ? value.asInt() : Int(value, path());
  }

  template <class MakePath>
  double DoubleAt(const Json::Value& value, MakePath path) const {
    return value.isDouble() ? value.asDouble() : Double(value, path());
  }

  template <class MakePath>
  ThreeVector VectorAt(const Json::Value& value, MakePath path) const {
    if (value.isObject() && value.size() == 3) {
      const Json::Value* x = Find(value, Name::kX);
      const Json::Value* y = Find(value, Name::kY);
      const Json::Value* z = Find(value, Name::kZ);
      if (x != nullptr && y != nullptr && z != nullptr && x->isDouble() && y->isDouble() &&
          z->isDouble()) {
        return ThreeVector(x->asDouble(), y->asDouble(), z->asDouble());
      }
    }
    return Vector(value, path());
  }

  ThreeVector Vector(const Json::Value& value, const std::string& path) const {
    RequireObject(value, path, "a three-vector {\"x\", \"y\", \"z\"}");
    if (value.size() != 3) {
      Fail(path, "expected a three-vector with exactly the members x, y and z");
    }
    double coordinates[3] = {0, 0, 0};
    for (const KnownMember& coordinate : KnownMembers::kThreeVector) {
      coordinates[static_cast<int>(coordinate.name) - static_cast<int>(Name::kX)] =
          Double(Required(value, coordinate.name, path), Member(path, coordinate.text));
    }
    return ThreeVector(coordinates[0], coordinates[1], coordinates[2]);
  }

  /// A text: refused unless well-formed UTF-8, as StringToJson refuses a
  /// text that is not. A document made in C++ may hold any bytes (a lone
  /// surrogate as three bytes among them), which the writer could only write
  /// back as U+FFFD: two names differing there would then collide.
  /// The path is made (with `path()`) only for a fault.
  template <class MakePath>
  std::string Text(const Json::Value& value, MakePath path, const char* what) const {
    if (!value.isString()) {
      Fail(path(), std::string("expected ") + what);
    }
    std::string text = value.asString();
    if (JsonWrapper::FirstInvalidUtf8(text.data(), text.size()) != std::string::npos) {
      RequireUtf8(text.data(), text.size(), path(), "text");
    }
    return text;
  }

  void RequireUtf8(const char* bytes, std::size_t length, const std::string& path,
                   const char* what) const {
    const std::string::size_type invalid = JsonWrapper::FirstInvalidUtf8(bytes, length);
    if (invalid != std::string::npos) {
      Fail(path, std::string("invalid UTF-8 at byte ") + std::to_string(invalid) + " of the " + what);
    }
  }

  /// Refuses a member name or a text anywhere in `value` (at `path()`, made
  /// only for a fault) that is not well-formed UTF-8. Walks with a stack of
  /// its own: a document made in C++ may be nested deeper than a parsed one.
  template <class MakePath>
  void RequireUtf8Within(const Json::Value& value, MakePath path) const {
    struct Level {
      const Json::Value* container;
      Json::ValueConstIterator next;
      Json::ValueConstIterator current;
    };
    std::vector<Level> levels;
    // The path of the value the walk is at, made only for a fault.
    const auto here = [&] {
      std::string place = path();
      for (const Level& level : levels) {
        if (level.container->isArray()) {
          place = Index(place, level.current.index());
        } else {
          const char* end = nullptr;
          const char* name = level.current.memberName(&end);
          place += '/' + JsonWrapper::detail::PointerToken(name, static_cast<std::size_t>(end - name));
        }
      }
      return place;
    };
    const auto visit = [&](const Json::Value& element) {
      const char* begin = nullptr;
      const char* end = nullptr;
      if (element.isString() && element.getString(&begin, &end)) {
        if (JsonWrapper::FirstInvalidUtf8(begin, static_cast<std::size_t>(end - begin)) !=
            std::string::npos) {
          RequireUtf8(begin, static_cast<std::size_t>(end - begin), here(), "text");
        }
      } else if ((element.isArray() || element.isObject()) && element.size() > 0) {
        levels.push_back(Level{&element, element.begin(), element.begin()});
      }
    };
    visit(value);
    while (!levels.empty()) {
      Level& level = levels.back();
      if (level.next == level.container->end()) {
        levels.pop_back();
        continue;
      }
      level.current = level.next++;
      if (level.container->isObject()) {
        const char* end = nullptr;
        const char* name = level.current.memberName(&end);
        const auto length = static_cast<std::size_t>(end - name);
        if (JsonWrapper::FirstInvalidUtf8(name, length) != std::string::npos) {
          RequireUtf8(name, length, here(), "member name");
        }
      }
      visit(*level.current);  // may add a level: `level` is not used after
    }
  }

  /// The members of `object` (at `path`) not in `known`, as an object, or
  /// null when none; each is refused unless its name and texts are UTF-8.
  Json::Value Unknown(const Json::Value& object, const std::string& path,
                      const KnownMembers& known) const {
    Json::Value unknown;
    for (auto member = object.begin(); member != object.end(); ++member) {
      const char* end = nullptr;
      const char* name = member.memberName(&end);
      const auto length = static_cast<std::size_t>(end - name);
      if (!known.Has(std::string_view(name, length))) {
        if (JsonWrapper::FirstInvalidUtf8(name, length) != std::string::npos) {
          RequireUtf8(name, length, path + '/' + JsonWrapper::detail::PointerToken(name, length), "member name");
        }
        const std::string member_name(name, length);
        RequireUtf8Within(*member, [&] { return Member(path, member_name); });
        unknown[member_name] = *member;
      }
    }
    return unknown;
  }

  /// The JSON Pointer a reference holds, or an empty text for a null reference.
  std::string Reference(const Json::Value& value, const std::string& path, Expected expected) {
    if (value.isNull()) {
      return std::string();
    }
    static const char* const kShape = "expected a reference {\"$ref\": \"#/...\"} or null";
    if (!value.isObject() || value.size() != 1) {
      Fail(path, kShape);
    }
    const Json::Value* target = Find(value, Name::kRef);
    if (target == nullptr || !target->isString()) {
      Fail(path, kShape);
    }
    const auto at = [&] { return Member(path, MemberText(Name::kRef)); };
    const std::string pointer = Text(*target, at, "a text");
    if (pointer.compare(0, 2, "#/") != 0) {
      Fail(at(), "expected a JSON Pointer beginning with \"#/\"");
    }
    _checks.push_back(ReferenceCheck{path, pointer, expected});
    return pointer;
  }

  /// Refuses the first reference that leads to no object or to one of the
  /// wrong kind; run once every object of the spill was registered.
  void CheckReferences() const {
    for (const ReferenceCheck& check : _checks) {
      const auto target = [&check] { return JsonWrapper::NulsEscaped(check.target); };
      const auto found = _objects->_data.find(check.target);
      TObject* object = found == _objects->_data.end() ? nullptr : found->second;
      if (object == nullptr) {
        Fail(check.source, "reference to " + target() + " leads to no object of the spill");
      }
      if (check.expected == Expected::kSpacePoint) {
        if (dynamic_cast<SciFiSpacePoint*>(object) == nullptr) {
          Fail(check.source, "reference to " + target() + " leads to a " + KindOf(object) +
                                 ", expected a space point");
        }
      } else if (dynamic_cast<SciFiBasePRTrack*>(object) == nullptr) {
        Fail(check.source, "reference to " + target() + " leads to a " + KindOf(object) +
                               ", expected a helical or straight track");
      }
    }
  }

  void Register(const std::string& path, TObject* object) const {
    _objects->_data[path] = object;  // as RefManager::SetPointerAsValue<TObject> stores it
  }

 private:
  static std::string KindOf(TObject* object) {
    if (dynamic_cast<SciFiSpacePoint*>(object) != nullptr) return "space point";
    if (dynamic_cast<SciFiHelicalPRTrack*>(object) != nullptr) return "helical track";
    if (dynamic_cast<SciFiStraightPRTrack*>(object) != nullptr) return "straight track";
    if (dynamic_cast<SciFiSeed*>(object) != nullptr) return "seed";
    return "object of another kind";
  }

  std::string _location;
  // The reference manager's table of objects, looked up once a read.
  RefManager::TypedPointerValueTable<TObject>* _objects;
  std::vector<ReferenceCheck> _checks;
};

// False for every name: the static_assert on it in the last branch of a
// reading fails, at compile time, only for a member that no branch reads.
template <Name>
[[maybe_unused]] inline constexpr bool kUnread = false;

/// ReadMembers' rows, one after another.
template <const KnownMembers& known, class Read, std::size_t... K>
void ReadRows(Reading& reading, const Json::Value& object, const std::string& path, Read& read,
              std::index_sequence<K...>) {
  const auto read_row = [&](auto row_index) {
    constexpr KnownMember row = known[decltype(row_index)::value];
    const Json::Value* value = reading.Find(object, row.text);
    if (value == nullptr) {
      if (row.required) reading.Fail(Member(path, row.text), "missing required member");
      return;
    }
    read(std::integral_constant<Name, row.name>(), *value, [&] { return Member(path, row.text); });
  };
  (read_row(std::integral_constant<std::size_t, K>()), ...);
}

/// Reads the known members of `object` (at `path`), one after another in the
/// order of `known`, the table of its class: a member that is absent is
/// refused when required and passed over otherwise; a present one is read by
/// `read(member, value, at)`, `member` a std::integral_constant of its name
/// (so that each member's reading is chosen at compile time) and `at()` the
/// member's path, made only for a fault.
template <const KnownMembers& known, class Read>
void ReadMembers(Reading& reading, const Json::Value& object, const std::string& path, Read read) {
  ReadRows<known>(reading, object, path, read, std::make_index_sequence<known.size()>());
}

std::unique_ptr<SciFiSpacePoint> ReadSpacePoint(Reading& reading, const Json::Value& value,
                                                const std::string& path) {
  reading.RequireObject(value, path, "a space point object");
  auto point = std::make_unique<SciFiSpacePoint>();
  ReadMembers<KnownMembers::kSpacePoint>(reading, value, path, [&](auto member, const Json::Value& field,
                                                                   const auto& at) {
    constexpr Name name = decltype(member)::value;
    if constexpr (name == Name::kTracker) {
      point->set_tracker(reading.IntAt(field, at));
    } else if constexpr (name == Name::kStation) {
      point->set_station(reading.IntAt(field, at));
    } else if constexpr (name == Name::kPosition) {
      point->set_position(reading.VectorAt(field, at));
    } else if constexpr (name == Name::kNpe) {
      point->set_npe(reading.DoubleAt(field, at));
    } else {
      static_assert(kUnread<name>, "every member the table lists is read");
    }
  });
  point->set_unknown_members(reading.Unknown(value, path, KnownMembers::kSpacePoint));
  return point;
}

/// A track's list of space-point references, at `list_path`.
void ReadSpacePointReferences(Reading& reading, const Json::Value& spacepoints, const std::string& list_path,
                              SciFiBasePRTrack& track) {
  reading.RequireList(spacepoints, list_path, "space-point references");
  track.set_spacepoints_pointers(TRefArray(static_cast<Int_t>(spacepoints.size())));
  for (Json::ArrayIndex slot = 0; slot < spacepoints.size(); ++slot) {
    std::string target =
        reading.Reference(spacepoints[slot], Index(list_path, slot), Expected::kSpacePoint);
    if (!target.empty()) {
      RefManager::GetInstance().AddReference(
          new TRefArrayResolver(std::move(target), track.get_spacepoints_pointers(), slot));
    }
  }
}

/// A helical or a straight track (`known`, its table), called `what` in a fault.
template <class Track, const KnownMembers& known>
std::unique_ptr<Track> ReadTrack(Reading& reading, const Json::Value& value, const std::string& path,
                                 const char* what) {
  reading.RequireObject(value, path, what);
  auto track = std::make_unique<Track>();
  ReadMembers<known>(reading, value, path, [&](auto member, const Json::Value& field, const auto& at) {
    constexpr Name name = decltype(member)::value;
    if constexpr (name == Name::kTracker) {
      track->set_tracker(reading.IntAt(field, at));
    } else if constexpr (name == Name::kPosition) {
      track->set_position(reading.VectorAt(field, at));
    } else if constexpr (name == Name::kMomentum) {
      track->set_momentum(reading.VectorAt(field, at));
    } else if constexpr (name == Name::kSpacePoints) {
      ReadSpacePointReferences(reading, field, at(), *track);
    } else if constexpr (name == Name::kCharge) {
      // Only a helical track knows its charge (KnownMembers::kStraightTrack has none).
      if constexpr (std::is_same_v<Track, SciFiHelicalPRTrack>) track->set_charge(reading.IntAt(field, at));
    } else {
      static_assert(kUnread<name>, "every member the table lists is read");
    }
  });
  track->set_unknown_members(reading.Unknown(value, path, known));
  return track;
}

std::unique_ptr<SciFiHelicalPRTrack> ReadHelicalTrack(Reading& reading, const Json::Value& value,
                                                      const std::string& path) {
  return ReadTrack<SciFiHelicalPRTrack, KnownMembers::kHelicalTrack>(reading, value, path,
                                                                     "a helical track object");
}

std::unique_ptr<SciFiStraightPRTrack> ReadStraightTrack(Reading& reading, const Json::Value& value,
                                                        const std::string& path) {
  return ReadTrack<SciFiStraightPRTrack, KnownMembers::kStraightTrack>(reading, value, path,
                                                                       "a straight track object");
}

// The covariance's shape is that of the state vector, read before it.
static_assert(KnownMembers::kSeed.IndexOf(Name::kStateVector) < KnownMembers::kSeed.IndexOf(Name::kCovariance) &&
              KnownMembers::kSeed[KnownMembers::kSeed.IndexOf(Name::kStateVector)].required);

std::unique_ptr<SciFiSeed> ReadSeed(Reading& reading, const Json::Value& value,
                                    const std::string& path) {
  reading.RequireObject(value, path, "a seed object");
  auto seed = std::make_unique<SciFiSeed>();
  Json::ArrayIndex size = 0;
  TMatrixD state_vector;
  ReadMembers<KnownMembers::kSeed>(reading, value, path, [&](auto member, const Json::Value& field,
                                                             const auto& at) {
    constexpr Name name = decltype(member)::value;
    if constexpr (name == Name::kTracker) {
      seed->setTrackerNumber(reading.IntAt(field, at));
    } else if constexpr (name == Name::kAlgorithm) {
      seed->setAlgorithmFlag(reading.IntAt(field, at));
    } else if constexpr (name == Name::kStateVector) {
      // Paths are made only for a fault, as in the ...At forms.
      if (!field.isArray()) {
        reading.RequireList(field, at(), "numbers");
      }
      size = field.size();
      state_vector = TMatrixD(static_cast<Int_t>(size), 1);
      for (Json::ArrayIndex row = 0; row < size; ++row) {
        state_vector(static_cast<Int_t>(row), 0) =
            reading.DoubleAt(field[row], [&] { return Index(at(), row); });
      }
    } else if constexpr (name == Name::kCovariance) {
      const Json::Value& rows = field;
      if (!rows.isArray() || rows.size() != size) {
        reading.Fail(at(), "expected a list of " + std::to_string(size) + " rows");
      }
      // The shape is checked before the matrix is made: n short rows are a few
      // bytes each in the text, but n x n doubles in memory.
      for (Json::ArrayIndex row = 0; row < size; ++row) {
        if (!rows[row].isArray() || rows[row].size() != size) {
          reading.Fail(Index(at(), row), "expected a list of " + std::to_string(size) + " numbers");
        }
      }
      TMatrixD covariance(static_cast<Int_t>(size), static_cast<Int_t>(size));
      for (Json::ArrayIndex row = 0; row < size; ++row) {
        const auto row_path = [&] { return Index(at(), row); };
        for (Json::ArrayIndex column = 0; column < size; ++column) {
          covariance(static_cast<Int_t>(row), static_cast<Int_t>(column)) =
              reading.DoubleAt(rows[row][column], [&] { return Index(row_path(), column); });
        }
      }
      seed->setStateVector(std::move(state_vector));
      seed->setCovariance(std::move(covariance));
    } else if constexpr (name == Name::kPrTrack) {
      std::string target = reading.Reference(field, at(), Expected::kTrack);
      if (!target.empty()) {
        RefManager::GetInstance().AddReference(
            new TRefResolver(std::move(target), seed->getPRTrackTRefPointer()));
      }
    } else {
      static_assert(kUnread<name>, "every member the table lists is read");
    }
  });
  seed->setUnknownMembers(reading.Unknown(value, path, KnownMembers::kSeed));
  return seed;
}

/// Reads the list `elements` of a SciFi event (at `list_path`), registering
/// every object under its path and handing it to the event with `add`.
template <class T, class ReadOne, class Add>
void ReadList(Reading& reading, const Json::Value& elements, const std::string& list_path, const char* what,
              SciFiEvent::List list, SciFiEvent& event, ReadOne read_one, Add add) {
  reading.RequireList(elements, list_path, what);
  event.set_has_list(list, true);
  for (Json::ArrayIndex index = 0; index < elements.size(); ++index) {
    const std::string element_path = Index(list_path, index);
    std::unique_ptr<T> object = read_one(reading, elements[index], element_path);
    reading.Register(element_path, object.get());
    (event.*add)(object.release());
  }
}

std::unique_ptr<SciFiEvent> ReadSciFiEvent(Reading& reading, const Json::Value& value,
                                           const std::string& path) {
  reading.RequireObject(value, path, "a SciFi event object");
  auto event = std::make_unique<SciFiEvent>();
  ReadMembers<KnownMembers::kSciFiEvent>(reading, value, path, [&](auto member, const Json::Value& list,
                                                                   const auto& at) {
    constexpr Name name = decltype(member)::value;
    if constexpr (name == Name::kSpacePoints) {
      ReadList<SciFiSpacePoint>(reading, list, at(), "space points", SciFiEvent::kSpacePoints, *event,
                                ReadSpacePoint, &SciFiEvent::add_spacepoint);
    } else if constexpr (name == Name::kHelicalTracks) {
      ReadList<SciFiHelicalPRTrack>(reading, list, at(), "helical tracks", SciFiEvent::kHelicalTracks, *event,
                                    ReadHelicalTrack, &SciFiEvent::add_helical_track);
    } else if constexpr (name == Name::kStraightTracks) {
      ReadList<SciFiStraightPRTrack>(reading, list, at(), "straight tracks", SciFiEvent::kStraightTracks,
                                     *event, ReadStraightTrack, &SciFiEvent::add_straight_track);
    } else if constexpr (name == Name::kSeeds) {
      ReadList<SciFiSeed>(reading, list, at(), "seeds", SciFiEvent::kSeeds, *event, ReadSeed,
                          &SciFiEvent::add_seed);
    } else {
      static_assert(kUnread<name>, "every member the table lists is read");
    }
  });
  event->set_unknown_members(reading.Unknown(value, path, KnownMembers::kSciFiEvent));
  return event;
}

std::unique_ptr<ReconEvent> ReadReconEvent(Reading& reading, const Json::Value& value,
                                           const std::string& path) {
  reading.RequireObject(value, path, "a recon event object");
  auto event = std::make_unique<ReconEvent>();
  ReadMembers<KnownMembers::kReconEvent>(reading, value, path, [&](auto member, const Json::Value& field,
                                                                   const auto& at) {
    constexpr Name name = decltype(member)::value;
    if constexpr (name == Name::kPartEventNumber) {
      event->SetPartEventNumber(reading.IntAt(field, at));
    } else if constexpr (name == Name::kSciFiEvent) {
      // null stands for an absent member, as producers write a missing record.
      if (!field.isNull()) event->SetSciFiEvent(ReadSciFiEvent(reading, field, at()).release());
    } else {
      static_assert(kUnread<name>, "every member the table lists is read");
    }
  });
  event->SetUnknownMembers(reading.Unknown(value, path, KnownMembers::kReconEvent));
  return event;
}

std::unique_ptr<Spill> ReadSpill(Reading& reading, const Json::Value& document) {
  const std::string path = "#";
  reading.RequireObject(document, path, "a spill object");
  auto spill = std::make_unique<Spill>();
  ReadMembers<KnownMembers::kSpill>(reading, document, path, [&](auto member, const Json::Value& field,
                                                                 const auto& at) {
    constexpr Name name = decltype(member)::value;
    if constexpr (name == Name::kDaqEventType) {
      spill->SetDaqEventType(reading.Text(field, at, "a text"));
    } else if constexpr (name == Name::kRunNumber) {
      spill->SetRunNumber(reading.IntAt(field, at));
    } else if constexpr (name == Name::kSpillNumber) {
      spill->SetSpillNumber(reading.IntAt(field, at));
    } else if constexpr (name == Name::kErrors) {
      reading.RequireObject(field, at(), "an object of error records");
      reading.RequireUtf8Within(field, at);
      spill->SetErrors(field);
    } else if constexpr (name == Name::kReconEvents) {
      // null stands for an absent list: the spill then has no recon events.
      if (field.isNull()) return;
      const std::string list_path = at();
      reading.RequireList(field, list_path, "recon events");
      // The spill owns the list from the start: a fault frees what was read.
      spill->SetReconEvents(new std::vector<ReconEvent*>());
      std::vector<ReconEvent*>& list = *spill->GetReconEvents();
      list.reserve(field.size());
      for (Json::ArrayIndex index = 0; index < field.size(); ++index) {
        std::unique_ptr<ReconEvent> event = ReadReconEvent(reading, field[index], Index(list_path, index));
        list.push_back(event.get());
        event.release();
      }
    } else {
      static_assert(kUnread<name>, "every member the table lists is read");
    }
  });
  spill->SetUnknownMembers(reading.Unknown(document, path, KnownMembers::kSpill));
  return spill;
}

}  // namespace

SpillJsonReader::SpillJsonReader(std::string location) : _location(std::move(location)) {}

bool SpillJsonReader::ReadsAsReal(const std::string& pointer) {
  // "#/recon_events/E/scifi_event/LIST/I/..." and what follows in each list.
  std::vector<std::string_view> tokens;
  std::string_view rest(pointer);
  if (rest.substr(0, 2) != "#/") return false;
  rest.remove_prefix(2);
  for (std::size_t slash; (slash = rest.find('/')) != std::string_view::npos; rest.remove_prefix(slash + 1)) {
    tokens.push_back(rest.substr(0, slash));
  }
  tokens.push_back(rest);
  const auto is_index = [](std::string_view token) {
    return !token.empty() && token.find_first_not_of("0123456789") == std::string_view::npos;
  };
  const auto is = [](std::string_view token, Name name) { return token == MemberText(name); };
  const auto is_coordinate = [](std::string_view token) { return KnownMembers::kThreeVector.Has(token); };
  if (tokens.size() < 6 || !is(tokens[0], Name::kReconEvents) || !is_index(tokens[1]) ||
      !is(tokens[2], Name::kSciFiEvent) || !is_index(tokens[4])) {
    return false;
  }
  const std::string_view list = tokens[3];
  const std::vector<std::string_view> within(tokens.begin() + 5, tokens.end());
  if (is(list, Name::kSpacePoints)) {
    return (within.size() == 1 && is(within[0], Name::kNpe)) ||
           (within.size() == 2 && is(within[0], Name::kPosition) && is_coordinate(within[1]));
  }
  if (is(list, Name::kHelicalTracks) || is(list, Name::kStraightTracks)) {
    return within.size() == 2 && (is(within[0], Name::kPosition) || is(within[0], Name::kMomentum)) &&
           is_coordinate(within[1]);
  }
  if (is(list, Name::kSeeds)) {
    return (within.size() == 2 && is(within[0], Name::kStateVector) && is_index(within[1])) ||
           (within.size() == 3 && is(within[0], Name::kCovariance) && is_index(within[1]) &&
            is_index(within[2]));
  }
  return false;
}

Spill* SpillJsonReader::Read(const Json::Value& document) const {
  ReferenceTablesGuard guard;
  Reading reading(_location);
  std::unique_ptr<Spill> spill = ReadSpill(reading, document);
  reading.CheckReferences();
  RefManager::GetInstance().ResolveReferences();
  return spill.release();
}

}  // namespace KORA
