#ifndef KORA_FRAMEWORK_INTERFACES_DATASTRUCTURE_KNOWNMEMBERS_HH
#define KORA_FRAMEWORK_INTERFACES_DATASTRUCTURE_KNOWNMEMBERS_HH

#include <cstddef>
#include <string_view>

#include <json/value.h>

#include "framework/interfaces/DataStructure/SharedJson.hh"

namespace KORA {

namespace detail {
inline constexpr std::string_view kSpillMemberNames[] = {"daq_event_type", "run_number", "spill_number",
                                                         "recon_events", "errors"};
inline constexpr std::string_view kReconEventMemberNames[] = {"part_event_number", "scifi_event"};
inline constexpr std::string_view kSciFiEventMemberNames[] = {"spacepoints", "helical_tracks",
                                                              "straight_tracks", "seeds"};
inline constexpr std::string_view kSpacePointMemberNames[] = {"tracker", "station", "position", "npe"};
// A track's, then a helical track's own.
inline constexpr std::string_view kTrackMemberNames[] = {"tracker", "position", "momentum", "spacepoints",
                                                         "charge"};
inline constexpr std::string_view kSeedMemberNames[] = {"tracker", "algorithm", "state_vector", "covariance",
                                                        "pr_track"};
}  // namespace detail

/// The members that the objects of one class of the data model know, by the
/// names the JSON form of a spill gives them (docs/spill-format.md). Every
/// other member of such an object is one of its unknown members, kept as it
/// was read and written back as it is; an unknown member may not take one of
/// these names, as it would be written where the known member goes and read
/// back as it, or refused. One table a class: the readers and the writers of
/// the format are checked against it where they are built.
class KnownMembers {
 public:
  /// The first `count` of `names`, those of an object called `kind` in messages.
  template <std::size_t N>
  constexpr KnownMembers(const char* kind, const std::string_view (&names)[N], std::size_t count = N)
      : _kind(kind), _names(names), _count(count < N ? count : N) {}

  constexpr const std::string_view* begin() const { return _names; }
  constexpr const std::string_view* end() const { return _names + _count; }
  constexpr std::size_t size() const { return _count; }

  /// Whether `name` is one of them.
  constexpr bool Has(std::string_view name) const {
    // The length and the first byte tell most names apart: the bytes are
    // compared only for a likely match (the readers pass every unknown
    // member through here).
    for (const std::string_view known : *this) {
      if (known.size() == name.size() && known[0] == name[0] && known == name) return true;
    }
    return false;
  }

  /// Whether the `count` names that `name_of(index)` gives are exactly these,
  /// in any order, each once.
  template <class NameOf>
  constexpr bool SameAs(std::size_t count, NameOf name_of) const {
    if (count != _count) return false;
    for (std::size_t index = 0; index < count; ++index) {
      if (!Has(name_of(index))) return false;
      for (std::size_t other = 0; other < index; ++other) {
        if (name_of(other) == name_of(index)) return false;
      }
    }
    return true;
  }

  /// Refuses the unknown members `members` (an object, or anything else,
  /// which holds no member) that the setter `setter` was given, when one of
  /// them has one of these names: throws Exceptions::Exception at `setter`
  /// naming the first such member. Nothing is refused otherwise.
  void RefuseAmong(const Json::Value& members, const char* setter) const;
  /// The same, for members held as text.
  void RefuseAmong(const WrittenMembers& members, const char* setter) const;

  static const KnownMembers kSpill;
  static const KnownMembers kReconEvent;
  static const KnownMembers kSciFiEvent;
  static const KnownMembers kSpacePoint;
  /// A straight track's, which are all that a helical one has but its charge.
  static const KnownMembers kStraightTrack;
  static const KnownMembers kHelicalTrack;
  static const KnownMembers kSeed;

 private:
  [[noreturn]] void Refuse(std::string_view name, const char* setter) const;

  const char* _kind;
  const std::string_view* _names;
  std::size_t _count;
};

inline constexpr KnownMembers KnownMembers::kSpill{"spill", detail::kSpillMemberNames};
inline constexpr KnownMembers KnownMembers::kReconEvent{"recon event", detail::kReconEventMemberNames};
inline constexpr KnownMembers KnownMembers::kSciFiEvent{"SciFi event", detail::kSciFiEventMemberNames};
inline constexpr KnownMembers KnownMembers::kSpacePoint{"space point", detail::kSpacePointMemberNames};
inline constexpr KnownMembers KnownMembers::kStraightTrack{"straight track", detail::kTrackMemberNames, 4};
inline constexpr KnownMembers KnownMembers::kHelicalTrack{"helical track", detail::kTrackMemberNames};
inline constexpr KnownMembers KnownMembers::kSeed{"seed", detail::kSeedMemberNames};

}  // namespace KORA

#endif
