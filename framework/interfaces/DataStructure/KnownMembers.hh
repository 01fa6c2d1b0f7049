#ifndef KORA_FRAMEWORK_INTERFACES_DATASTRUCTURE_KNOWNMEMBERS_HH
#define KORA_FRAMEWORK_INTERFACES_DATASTRUCTURE_KNOWNMEMBERS_HH

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string_view>

#include <json/value.h>

#include "framework/interfaces/DataStructure/SharedJson.hh"

namespace KORA {

/// Every member name of the objects of the spill format (docs/spill-format.md),
/// one enumerator each: the readers and the writers of the format name a
/// member by it and take its text from MemberText, which spells it once.
enum class MemberName : std::uint8_t {
  kDaqEventType, kRunNumber, kSpillNumber, kErrors, kReconEvents,  // a spill's
  kPartEventNumber, kSciFiEvent,                                   // a recon event's
  kSpacePoints, kHelicalTracks, kStraightTracks, kSeeds,           // a SciFi event's lists
  kTracker, kStation, kPosition, kNpe, kMomentum, kCharge,         // a space point's, a track's
  kAlgorithm, kStateVector, kCovariance, kPrTrack,                 // a seed's
  kX, kY, kZ,                                                      // a three-vector's
  kRef,                                                            // a reference's
};

namespace detail {
struct SpelledMemberName {
  MemberName name;
  std::string_view text;
};
inline constexpr SpelledMemberName kMemberTexts[] = {
    {MemberName::kDaqEventType, "daq_event_type"}, {MemberName::kRunNumber, "run_number"},
    {MemberName::kSpillNumber, "spill_number"}, {MemberName::kErrors, "errors"},
    {MemberName::kReconEvents, "recon_events"}, {MemberName::kPartEventNumber, "part_event_number"},
    {MemberName::kSciFiEvent, "scifi_event"}, {MemberName::kSpacePoints, "spacepoints"},
    {MemberName::kHelicalTracks, "helical_tracks"}, {MemberName::kStraightTracks, "straight_tracks"},
    {MemberName::kSeeds, "seeds"}, {MemberName::kTracker, "tracker"}, {MemberName::kStation, "station"},
    {MemberName::kPosition, "position"}, {MemberName::kNpe, "npe"}, {MemberName::kMomentum, "momentum"},
    {MemberName::kCharge, "charge"}, {MemberName::kAlgorithm, "algorithm"},
    {MemberName::kStateVector, "state_vector"}, {MemberName::kCovariance, "covariance"},
    {MemberName::kPrTrack, "pr_track"}, {MemberName::kX, "x"}, {MemberName::kY, "y"}, {MemberName::kZ, "z"},
    {MemberName::kRef, "$ref"},
};

constexpr bool EachTextAtItsName() {
  for (std::size_t index = 0; index < std::size(kMemberTexts); ++index) {
    if (static_cast<std::size_t>(kMemberTexts[index].name) != index || kMemberTexts[index].text.empty()) {
      return false;
    }
  }
  return static_cast<std::size_t>(MemberName::kRef) + 1 == std::size(kMemberTexts);
}
static_assert(EachTextAtItsName(), "every member name has its text, at its enumerator");
}  // namespace detail

/// The number of member names of the format.
inline constexpr std::size_t kMemberNameCount = std::size(detail::kMemberTexts);

/// The text of the member name `name` ("run_number"), NUL-terminated.
constexpr std::string_view MemberText(MemberName name) {
  return detail::kMemberTexts[static_cast<std::size_t>(name)].text;
}

/// One member an object of a class knows: its name, its text, and whether
/// the object must hold it to be read.
struct KnownMember {
  /// The member `member`, required when `is_required`.
  constexpr KnownMember(MemberName member, bool is_required)
      : text(MemberText(member)), name(member), required(is_required) {}

  std::string_view text;  ///< MemberText(name)
  MemberName name;        ///< the member's name
  bool required;          ///< whether a reader refuses an object without it
};

namespace detail {
constexpr KnownMember Optional(MemberName name) { return KnownMember(name, false); }
constexpr KnownMember Required(MemberName name) { return KnownMember(name, true); }

// Each class's members in the order the format lists them: the order in
// which the readers, and the writers that do not sort, meet them, and so in
// which faults are found and named.
inline constexpr KnownMember kSpillMembers[] = {
    Optional(MemberName::kDaqEventType), Optional(MemberName::kRunNumber), Optional(MemberName::kSpillNumber),
    Optional(MemberName::kErrors), Optional(MemberName::kReconEvents)};
inline constexpr KnownMember kReconEventMembers[] = {Optional(MemberName::kPartEventNumber),
                                                     Optional(MemberName::kSciFiEvent)};
inline constexpr KnownMember kSciFiEventMembers[] = {
    Optional(MemberName::kSpacePoints), Optional(MemberName::kHelicalTracks),
    Optional(MemberName::kStraightTracks), Optional(MemberName::kSeeds)};
inline constexpr KnownMember kSpacePointMembers[] = {
    Optional(MemberName::kTracker), Optional(MemberName::kStation), Optional(MemberName::kPosition),
    Optional(MemberName::kNpe)};
inline constexpr KnownMember kStraightTrackMembers[] = {
    Required(MemberName::kTracker), Required(MemberName::kPosition), Required(MemberName::kMomentum),
    Optional(MemberName::kSpacePoints)};
inline constexpr KnownMember kHelicalTrackMembers[] = {
    Required(MemberName::kTracker), Required(MemberName::kPosition), Required(MemberName::kMomentum),
    Optional(MemberName::kSpacePoints), Required(MemberName::kCharge)};
inline constexpr KnownMember kSeedMembers[] = {
    Required(MemberName::kTracker), Required(MemberName::kAlgorithm), Required(MemberName::kStateVector),
    Required(MemberName::kCovariance), Required(MemberName::kPrTrack)};
inline constexpr KnownMember kThreeVectorMembers[] = {Required(MemberName::kX), Required(MemberName::kY),
                                                      Required(MemberName::kZ)};
inline constexpr KnownMember kReferenceMembers[] = {Required(MemberName::kRef)};
}  // namespace detail

/// The members that the objects of one class of the spill format know, by
/// the names the JSON form of a spill gives them (docs/spill-format.md). Every
/// other member of such an object is one of its unknown members, kept as it
/// was read and written back as it is; an unknown member may not take one of
/// these names, as it would be written where the known member goes and read
/// back as it, or refused. One table a class: it drives the readers of the
/// format, and the writers are checked against it where they are built.
class KnownMembers {
 public:
  /// The `members` of an object called `kind` in messages.
  template <std::size_t N>
  constexpr KnownMembers(const char* kind, const KnownMember (&members)[N])
      : _kind(kind), _members(members), _count(N) {}

  constexpr const KnownMember* begin() const { return _members; }
  constexpr const KnownMember* end() const { return _members + _count; }
  constexpr std::size_t size() const { return _count; }
  /// The `index`th member, in the order of the table.
  constexpr const KnownMember& operator[](std::size_t index) const { return _members[index]; }

  /// Whether `name` is one of them.
  constexpr bool Has(std::string_view name) const {
    // The length and the first byte tell most names apart: the bytes are
    // compared only for a likely match (the readers pass every unknown
    // member through here).
    for (const KnownMember& known : *this) {
      if (known.text.size() == name.size() && known.text[0] == name[0] && known.text == name) return true;
    }
    return false;
  }

  /// Whether `name` is one of them.
  constexpr bool Has(MemberName name) const { return IndexOf(name) != _count; }

  /// The index of `name` in the table, size() when it is not there.
  constexpr std::size_t IndexOf(MemberName name) const {
    std::size_t index = 0;
    while (index < _count && _members[index].name != name) ++index;
    return index;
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
  /// A three-vector's and a reference's: objects of a fixed shape, which
  /// hold no unknown member.
  static const KnownMembers kThreeVector;
  static const KnownMembers kReference;

 private:
  [[noreturn]] void Refuse(std::string_view name, const char* setter) const;

  const char* _kind;
  const KnownMember* _members;
  std::size_t _count;
};

inline constexpr KnownMembers KnownMembers::kSpill{"spill", detail::kSpillMembers};
inline constexpr KnownMembers KnownMembers::kReconEvent{"recon event", detail::kReconEventMembers};
inline constexpr KnownMembers KnownMembers::kSciFiEvent{"SciFi event", detail::kSciFiEventMembers};
inline constexpr KnownMembers KnownMembers::kSpacePoint{"space point", detail::kSpacePointMembers};
inline constexpr KnownMembers KnownMembers::kStraightTrack{"straight track", detail::kStraightTrackMembers};
inline constexpr KnownMembers KnownMembers::kHelicalTrack{"helical track", detail::kHelicalTrackMembers};
inline constexpr KnownMembers KnownMembers::kSeed{"seed", detail::kSeedMembers};
inline constexpr KnownMembers KnownMembers::kThreeVector{"three-vector", detail::kThreeVectorMembers};
inline constexpr KnownMembers KnownMembers::kReference{"reference", detail::kReferenceMembers};

namespace detail {
/// Whether `track` is `straight` with the charge after its members.
constexpr bool IsStraightWithCharge(const KnownMembers& track, const KnownMembers& straight) {
  if (track.size() != straight.size() + 1 || track[straight.size()].name != MemberName::kCharge) return false;
  for (std::size_t index = 0; index < straight.size(); ++index) {
    if (track[index].name != straight[index].name || track[index].required != straight[index].required) {
      return false;
    }
  }
  return true;
}
static_assert(IsStraightWithCharge(KnownMembers::kHelicalTrack, KnownMembers::kStraightTrack),
              "a helical track knows what a straight one does, and its charge");
}  // namespace detail

}  // namespace KORA

#endif
