#ifndef KORA_PLATFORM_LIBKORACPP_INTERFACES_CONVERTER_SPILLWALK_HH
#define KORA_PLATFORM_LIBKORACPP_INTERFACES_CONVERTER_SPILLWALK_HH

#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <json/value.h>

#include "framework/interfaces/DataStructure/KnownMembers.hh"
#include "framework/interfaces/DataStructure/Spill.hh"
#include "TMatrixD.h"

namespace KORA {

/// What the two spill writers (SpillJsonWriter, SpillJsonTextWriter) share:
/// one description of the members of every object of the spill format
/// (docs/spill-format.md), a table a class, walked over a sink that writes
/// the values, and the checks made on the way (the places of the objects,
/// the references, null elements, the shape of a seed's matrices).
///
/// A sink offers:
/// - `kSortedMembers`: true when it takes an object's known members sorted
///   by name (JsonCpp's order, in which text is written), false when it
///   takes them in the order of the tables, which is the order in which
///   faults are found and named;
/// - `Object(unknown)`: starts an object holding the members that the
///   SharedJson `unknown` holds (when it is an object) and returns a scope whose `Member(name, length)`
///   starts the value of a known member (replacing an unknown one of that
///   name, which the setters of the data classes refuse to hold; `length`, a
///   std::integral_constant, is the length of `name`, which needs no escape)
///   and whose `End()` ends the object;
/// - `List(count, write_element)`: a list whose element `i` is written by
///   `write_element(i)`;
/// - the values `Int`, `Double`, `String`, `Value` (a document as it is),
///   `Vector` (a three-vector) and `Reference` (a Place, null for none).
class SpillWalk {
 public:
  /// The JSON Pointer of a place in the document being written, a chain of
  /// links on the stack of the walk, turned into text for a fault only.
  struct Path {
    const Path* parent;  ///< null for the document itself, "#"
    const char* name;    ///< a member, or null for an element of a list
    std::size_t index;   ///< the element's index when `name` is null

    /// The path of member `member` of this object.
    Path Member(const char* member) const { return Path{this, member, 0}; }
    /// The path of element `element` of this list.
    Path Index(std::size_t element) const { return Path{this, nullptr, element}; }
    /// The text of the pointer ("#/recon_events/0/scifi_event").
    std::string Text() const;
  };

  /// Where an object of the spill sits: its recon event, its list of the
  /// SciFi event and its index there.
  struct Place {
    const TObject* object;  ///< the object
    std::size_t event;      ///< index of its recon event
    const char* list;       ///< name of its list in the SciFi event
    std::size_t index;      ///< index in that list
  };

  /// Notes the place of every object of `spill`, borrowed for the walk;
  /// `location` is the location text of the exceptions thrown.
  SpillWalk(const std::string& location, const Spill& spill);

  /// Walks `spill` (the one given to the constructor) over `sink`.
  template <class Sink>
  void Write(Sink& sink) const {
    WriteObject(sink, _spill, Path{nullptr, "#", 0});
  }

  /// The JSON Pointer of a place: "#/recon_events/<event>/scifi_event/<list>/<index>".
  static std::string Pointer(const Place& place);

 private:
  /// A SciFi event with its lists, the event's own (not copies).
  struct SciFiEventLists {
    const SciFiEvent& event;
    const std::vector<SciFiSpacePoint*>& spacepoints;
    const std::vector<SciFiHelicalPRTrack*>& helical_tracks;
    const std::vector<SciFiStraightPRTrack*>& straight_tracks;
    const std::vector<SciFiSeed*>& seeds;
  };

  /// A seed with its matrices (the seed's own), whose shape has been
  /// checked: a column of `size` numbers and a square matrix of that size.
  struct SeedMatrices {
    const SciFiSeed& seed;
    const TMatrixD& state;
    const TMatrixD& covariance;
    Int_t size;
  };

  /// One known member of the objects of class T: its name (its text is
  /// MemberText's), whether an object has it, and how its value goes to a
  /// Sink (given the path of the member, for faults).
  template <class T, class Sink>
  struct Row {
    MemberName member;
    bool (*present)(const T&);
    void (*write)(const SpillWalk&, Sink&, const T&, const Path&);
  };

  /// The description of class T: `Unknown(object)`, the holder of the
  /// members the data model does not know, and `kRows<Sink>`, its known
  /// members, checked at compile time to be those of `kRowNames`, the
  /// class's table (KnownMembers), in its order.
  template <class T>
  struct Members;
  template <class Track>
  struct TrackMembers;

  [[noreturn]] void Fail(const Path& path, const std::string& what) const;

  /// The place of `object`, null for none (an unset reference, or one whose
  /// object was destroyed). Refuses an object that is not in the spill or
  /// is not a space point (`to_spacepoint`) or else a track.
  const Place* Reference(const TObject* object, bool to_spacepoint, const Path& path) const;

  /// `seed` and its matrices; refuses matrices that the format cannot hold.
  SeedMatrices Matrices(const SciFiSeed& seed, const Path& path) const;

  /// The members of `object` as an object of the format, in the order the
  /// sink takes them.
  template <class T, class Sink>
  void WriteObject(Sink& sink, const T& object, const Path& path) const {
    constexpr auto& rows = Members<T>::template kRows<Sink>;
    WriteRows<T>(sink, object, path, std::make_index_sequence<std::size(rows)>());
  }

  template <class T, class Sink, std::size_t... K>
  void WriteRows(Sink& sink, const T& object, const Path& path, std::index_sequence<K...>) const {
    constexpr auto& rows = Members<T>::template kRows<Sink>;
    static_assert(InTableOrder(Members<T>::kRowNames, rows),
                  "the rows are the members the class knows, in the order of its table");
    static constexpr std::array<std::size_t, sizeof...(K)> order =
        Sink::kSortedMembers ? SortedOrder(rows) : std::array<std::size_t, sizeof...(K)>{K...};
    static constexpr std::array<std::size_t, sizeof...(K)> lengths = {MemberText(rows[K].member).size()...};
    auto scope = sink.Object(Members<T>::Unknown(object));
    const auto write_row = [&](auto row_index) {
      constexpr std::size_t k = decltype(row_index)::value;
      const Row<T, Sink>& row = rows[k];
      if (row.present(object)) {
        // A member's text is NUL-terminated (MemberText).
        const char* const name = MemberText(row.member).data();
        scope.Member(name, std::integral_constant<std::size_t, lengths[k]>());
        row.write(*this, sink, object, path.Member(name));
      }
    };
    (write_row(std::integral_constant<std::size_t, order[K]>()), ...);
    scope.End();
  }

  /// The elements of `list`, each an object; refuses a null element.
  template <class T, class Sink>
  void WriteList(Sink& sink, const std::vector<T*>& list, const Path& path) const {
    sink.List(list.size(), [&](std::size_t index) {
      if (list[index] == nullptr) {
        Fail(path.Index(index), "a null object in the list");
      }
      WriteElement(sink, *list[index], path.Index(index));
    });
  }

  template <class T, class Sink>
  void WriteElement(Sink& sink, const T& object, const Path& path) const {
    WriteObject(sink, object, path);
  }
  template <class Sink>
  void WriteElement(Sink& sink, const SciFiSeed& seed, const Path& path) const {
    WriteObject(sink, Matrices(seed, path), path);
  }

  /// A track's list of space-point references.
  template <class Sink>
  void WriteSpacePointReferences(Sink& sink, const SciFiBasePRTrack& track,
                                 const Path& path) const {
    const TRefArray& spacepoints = *track.get_spacepoints_pointers();
    sink.List(static_cast<std::size_t>(spacepoints.GetSize()), [&](std::size_t slot) {
      sink.Reference(Reference(spacepoints.At(static_cast<Int_t>(slot)), true, path.Index(slot)));
    });
  }

  static bool HasSpacePoints(const SciFiBasePRTrack& track) {
    return track.has_spacepoints_list() || track.get_spacepoints_pointers()->GetSize() > 0;
  }

  /// Whether `rows` are the members of `known`, in the order of the table.
  template <class T, class Sink, std::size_t N>
  static constexpr bool InTableOrder(const KnownMembers& known, const Row<T, Sink> (&rows)[N]) {
    if (known.size() != N) return false;
    for (std::size_t k = 0; k < N; ++k) {
      if (rows[k].member != known[k].name) return false;
    }
    return true;
  }

  /// JsonCpp's order of member names: bytes compared as unsigned, a prefix first.
  static constexpr bool NameBefore(const char* a, const char* b) {
    while (*a != '\0' && *a == *b) {
      ++a;
      ++b;
    }
    return static_cast<unsigned char>(*a) < static_cast<unsigned char>(*b);
  }

  /// The indices of `rows` in the order of their names.
  template <class T, class Sink, std::size_t N>
  static constexpr std::array<std::size_t, N> SortedOrder(const Row<T, Sink> (&rows)[N]) {
    std::array<std::size_t, N> order{};
    for (std::size_t k = 0; k < N; ++k) {
      std::size_t at = k;
      for (; at > 0 && NameBefore(MemberText(rows[k].member).data(), MemberText(rows[order[at - 1]].member).data());
           --at) {
        order[at] = order[at - 1];
      }
      order[at] = k;
    }
    return order;
  }

  const std::string& _location;
  const Spill& _spill;
  std::vector<Place> _places;  // sorted by object; of an object listed twice, its first place
};

// The descriptions. Each table lists a class's known members in the order
// of the class's table (KnownMembers), as docs/spill-format.md does (a
// spill's errors before its recon events): the order in which a sink that
// does not sort them meets them, and so in which faults are found and named,
// as the readers meet them. A sink that sorts takes the rows in the order of
// their names, worked out at compile time: the order of the rows never
// changes the text written.

template <>
struct SpillWalk::Members<Spill> {
  static constexpr const KnownMembers& kRowNames = KnownMembers::kSpill;
  static const SharedJson& Unknown(const Spill& spill) { return spill.GetSharedUnknownMembers(); }
  template <class Sink>
  static constexpr Row<Spill, Sink> kRows[] = {
      {MemberName::kDaqEventType, [](const Spill& spill) { return spill.HasDaqEventType(); },
       [](const SpillWalk&, Sink& sink, const Spill& spill, const Path&) {
         sink.String(spill.GetDaqEventType());
       }},
      {MemberName::kRunNumber, [](const Spill& spill) { return spill.HasRunNumber(); },
       [](const SpillWalk&, Sink& sink, const Spill& spill, const Path&) {
         sink.Int(spill.GetRunNumber());
       }},
      {MemberName::kSpillNumber, [](const Spill& spill) { return spill.HasSpillNumber(); },
       [](const SpillWalk&, Sink& sink, const Spill& spill, const Path&) {
         sink.Int(spill.GetSpillNumber());
       }},
      {MemberName::kErrors, [](const Spill& spill) { return !spill.GetErrors().isNull(); },
       [](const SpillWalk& walk, Sink& sink, const Spill& spill, const Path& path) {
         if (!spill.GetErrors().isObject()) {
           walk.Fail(path, "the error records are not an object");
         }
         sink.Value(spill.GetErrors());
       }},
      {MemberName::kReconEvents, [](const Spill& spill) { return spill.GetReconEvents() != nullptr; },
       [](const SpillWalk& walk, Sink& sink, const Spill& spill, const Path& path) {
         walk.WriteList(sink, *spill.GetReconEvents(), path);
       }},
  };
};

template <>
struct SpillWalk::Members<ReconEvent> {
  static constexpr const KnownMembers& kRowNames = KnownMembers::kReconEvent;
  static const SharedJson& Unknown(const ReconEvent& event) { return event.GetSharedUnknownMembers(); }
  template <class Sink>
  static constexpr Row<ReconEvent, Sink> kRows[] = {
      {MemberName::kPartEventNumber, [](const ReconEvent& event) { return event.HasPartEventNumber(); },
       [](const SpillWalk&, Sink& sink, const ReconEvent& event, const Path&) {
         sink.Int(event.GetPartEventNumber());
       }},
      {MemberName::kSciFiEvent, [](const ReconEvent& event) { return event.GetSciFiEvent() != nullptr; },
       [](const SpillWalk& walk, Sink& sink, const ReconEvent& event, const Path& path) {
         const SciFiEvent& scifi = *event.GetSciFiEvent();
         walk.WriteObject(sink,
                          SciFiEventLists{scifi, scifi.spacepoints_view(),
                                          scifi.helical_tracks_view(),
                                          scifi.straight_tracks_view(), scifi.seeds_view()},
                          path);
       }},
  };
};

template <>
struct SpillWalk::Members<SpillWalk::SciFiEventLists> {
  using Lists = SciFiEventLists;
  static constexpr const KnownMembers& kRowNames = KnownMembers::kSciFiEvent;
  static const SharedJson& Unknown(const Lists& lists) { return lists.event.shared_unknown_members(); }
  template <class Sink>
  static constexpr Row<Lists, Sink> kRows[] = {
      {MemberName::kSpacePoints,
       [](const Lists& lists) {
         return lists.event.has_list(SciFiEvent::kSpacePoints) || !lists.spacepoints.empty();
       },
       [](const SpillWalk& walk, Sink& sink, const Lists& lists, const Path& path) {
         walk.WriteList(sink, lists.spacepoints, path);
       }},
      {MemberName::kHelicalTracks,
       [](const Lists& lists) {
         return lists.event.has_list(SciFiEvent::kHelicalTracks) || !lists.helical_tracks.empty();
       },
       [](const SpillWalk& walk, Sink& sink, const Lists& lists, const Path& path) {
         walk.WriteList(sink, lists.helical_tracks, path);
       }},
      {MemberName::kStraightTracks,
       [](const Lists& lists) {
         return lists.event.has_list(SciFiEvent::kStraightTracks) ||
                !lists.straight_tracks.empty();
       },
       [](const SpillWalk& walk, Sink& sink, const Lists& lists, const Path& path) {
         walk.WriteList(sink, lists.straight_tracks, path);
       }},
      {MemberName::kSeeds,
       [](const Lists& lists) {
         return lists.event.has_list(SciFiEvent::kSeeds) || !lists.seeds.empty();
       },
       [](const SpillWalk& walk, Sink& sink, const Lists& lists, const Path& path) {
         walk.WriteList(sink, lists.seeds, path);
       }},
  };
};

template <>
struct SpillWalk::Members<SciFiSpacePoint> {
  using Point = SciFiSpacePoint;
  static constexpr const KnownMembers& kRowNames = KnownMembers::kSpacePoint;
  static const SharedJson& Unknown(const Point& point) { return point.shared_unknown_members(); }
  template <class Sink>
  static constexpr Row<Point, Sink> kRows[] = {
      {MemberName::kTracker, [](const Point& point) { return point.has_tracker(); },
       [](const SpillWalk&, Sink& sink, const Point& point, const Path&) {
         sink.Int(point.tracker());
       }},
      {MemberName::kStation, [](const Point& point) { return point.has_station(); },
       [](const SpillWalk&, Sink& sink, const Point& point, const Path&) {
         sink.Int(point.station());
       }},
      {MemberName::kPosition, [](const Point& point) { return point.has_position(); },
       [](const SpillWalk&, Sink& sink, const Point& point, const Path&) {
         sink.Vector(point.position());
       }},
      {MemberName::kNpe, [](const Point& point) { return point.has_npe(); },
       [](const SpillWalk&, Sink& sink, const Point& point, const Path&) {
         sink.Double(point.npe());
       }},
  };
};

/// The members of a track, helical or straight; `charge` is a helical
/// track's only.
template <class Track>
struct SpillWalk::TrackMembers {
  static constexpr bool kHelical = std::is_same_v<Track, SciFiHelicalPRTrack>;
  // A straight track's rows are a helical one's: it never writes the charge,
  // and its `charge` is an unknown member (KnownMembers::kStraightTrack).
  static constexpr const KnownMembers& kRowNames = KnownMembers::kHelicalTrack;
  static const SharedJson& Unknown(const Track& track) { return track.shared_unknown_members(); }
  static constexpr bool Always(const Track&) { return true; }
  template <class Sink>
  static constexpr Row<Track, Sink> kRows[] = {
      {MemberName::kTracker, Always,
       [](const SpillWalk&, Sink& sink, const Track& track, const Path&) {
         sink.Int(track.tracker());
       }},
      {MemberName::kPosition, Always,
       [](const SpillWalk&, Sink& sink, const Track& track, const Path&) {
         sink.Vector(track.position());
       }},
      {MemberName::kMomentum, Always,
       [](const SpillWalk&, Sink& sink, const Track& track, const Path&) {
         sink.Vector(track.momentum());
       }},
      {MemberName::kSpacePoints, [](const Track& track) { return HasSpacePoints(track); },
       [](const SpillWalk& walk, Sink& sink, const Track& track, const Path& path) {
         walk.WriteSpacePointReferences(sink, track, path);
       }},
      {MemberName::kCharge, [](const Track&) { return kHelical; },
       [](const SpillWalk&, Sink& sink, [[maybe_unused]] const Track& track, const Path&) {
         if constexpr (kHelical) sink.Int(track.charge());
       }},
  };
};

template <>
struct SpillWalk::Members<SciFiHelicalPRTrack> : TrackMembers<SciFiHelicalPRTrack> {};
template <>
struct SpillWalk::Members<SciFiStraightPRTrack> : TrackMembers<SciFiStraightPRTrack> {};

template <>
struct SpillWalk::Members<SpillWalk::SeedMatrices> {
  using Seed = SeedMatrices;
  static constexpr const KnownMembers& kRowNames = KnownMembers::kSeed;
  static const SharedJson& Unknown(const Seed& seed) { return seed.seed.getSharedUnknownMembers(); }
  static constexpr bool Always(const Seed&) { return true; }
  template <class Sink>
  static constexpr Row<Seed, Sink> kRows[] = {
      {MemberName::kTracker, Always,
       [](const SpillWalk&, Sink& sink, const Seed& seed, const Path&) {
         sink.Int(seed.seed.getTrackerNumber());
       }},
      {MemberName::kAlgorithm, Always,
       [](const SpillWalk&, Sink& sink, const Seed& seed, const Path&) {
         sink.Int(seed.seed.getAlgorithmFlag());
       }},
      // The elements are read from the matrices' storage, row by row: their
      // shape is checked, so no element needs the bounds check of operator().
      {MemberName::kStateVector, Always,
       [](const SpillWalk&, Sink& sink, const Seed& seed, const Path&) {
         const double* const column = seed.state.GetMatrixArray();
         sink.List(static_cast<std::size_t>(seed.size),
                   [&](std::size_t row) { sink.Double(column[row]); });
       }},
      {MemberName::kCovariance, Always,
       [](const SpillWalk&, Sink& sink, const Seed& seed, const Path&) {
         const double* const elements = seed.covariance.GetMatrixArray();
         const auto size = static_cast<std::size_t>(seed.size);
         sink.List(size, [&](std::size_t row) {
           sink.List(size, [&](std::size_t col) { sink.Double(elements[row * size + col]); });
         });
       }},
      {MemberName::kPrTrack, Always,
       [](const SpillWalk& walk, Sink& sink, const Seed& seed, const Path& path) {
         sink.Reference(walk.Reference(seed.seed.getSourceTrack(), false, path));
       }},
  };
};

}  // namespace KORA

#endif
