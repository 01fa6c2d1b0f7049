#ifndef KORA_FRAMEWORK_INTERFACES_DATASTRUCTURE_SCIFIEVENT_HH
#define KORA_FRAMEWORK_INTERFACES_DATASTRUCTURE_SCIFIEVENT_HH

#include <vector>

#include <json/value.h>

#include "framework/interfaces/DataStructure/ObjectCopyMap.hh"
#include "framework/interfaces/DataStructure/SciFiHelicalPRTrack.hh"
#include "framework/interfaces/DataStructure/SciFiSeed.hh"
#include "framework/interfaces/DataStructure/SciFiSpacePoint.hh"
#include "framework/interfaces/DataStructure/SciFiStraightPRTrack.hh"
#include "framework/interfaces/DataStructure/SharedJson.hh"

namespace KORA {

/// The SciFi record of one recon event: space points, helical and straight
/// PR tracks and seeds. The event owns every object in its lists.
class SciFiEvent {
 public:
  /// The lists of a SciFi event, for the presence flags of the JSON form.
  enum List { kSpacePoints, kHelicalTracks, kStraightTracks, kSeeds };

  /// An event with empty lists.
  SciFiEvent();
  /// A deep copy whose references (track to space points, seed to track)
  /// point at the copied objects wherever those were copied.
  SciFiEvent(const SciFiEvent& other);
  /// Deep copy-and-swap; the objects this event held are freed.
  SciFiEvent& operator=(const SciFiEvent& other);
  /// Frees every object of the lists.
  virtual ~SciFiEvent();

  /// The first half of a copy that spans several events: copies every object
  /// and records each copy in `copies`, but leaves the references pointing
  /// at the originals; RemapReferences() finishes the copy.
  SciFiEvent(const SciFiEvent& other, ObjectCopyMap& copies);
  /// Points every reference of this event's objects at the copy recorded in
  /// `copies`, where there is one.
  void RemapReferences(const ObjectCopyMap& copies);

  /// Exchanges the content of two events; no object moves in memory, so the
  /// references between them stay valid.
  void swap(SciFiEvent& other) noexcept;

  /// The space points, by value; they remain the event's.
  std::vector<SciFiSpacePoint*> spacepoints() const;
  /// The event's own list of the space points, without a copy: valid while the
  /// event lives and its list is unchanged.
  const std::vector<SciFiSpacePoint*>& spacepoints_view() const;
  /// Appends a space point; the event takes ownership.
  void add_spacepoint(SciFiSpacePoint* spacepoint);

  /// The helical PR tracks, by value; they remain the event's.
  std::vector<SciFiHelicalPRTrack*> helical_tracks() const;
  /// The event's own list of the helical PR tracks, without a copy: valid while the
  /// event lives and its list is unchanged.
  const std::vector<SciFiHelicalPRTrack*>& helical_tracks_view() const;
  /// Appends a helical track; the event takes ownership.
  void add_helical_track(SciFiHelicalPRTrack* track);

  /// The straight PR tracks, by value; they remain the event's.
  std::vector<SciFiStraightPRTrack*> straight_tracks() const;
  /// The event's own list of the straight PR tracks, without a copy: valid while the
  /// event lives and its list is unchanged.
  const std::vector<SciFiStraightPRTrack*>& straight_tracks_view() const;
  /// Appends a straight track; the event takes ownership.
  void add_straight_track(SciFiStraightPRTrack* track);

  /// The seeds, by value; they remain the event's.
  std::vector<SciFiSeed*> seeds() const;
  /// The event's own list of the seeds, without a copy: valid while the
  /// event lives and its list is unchanged.
  const std::vector<SciFiSeed*>& seeds_view() const;
  /// Appends a seed; the event takes ownership.
  void add_seed(SciFiSeed* seed);
  /// Frees the seeds and empties the seed list.
  void clear_seeds();
  /// Makes the seed list exactly `seeds`, which the event owns from then on.
  /// Frees nothing: seeds held before and not in `seeds` are lost unless the
  /// caller called clear_seeds() first.
  void replace_seeds(std::vector<SciFiSeed*> seeds);

  /// Whether the JSON form had the list `list`. An absent list reads as empty
  /// and is written back absent unless it gained elements.
  bool has_list(List list) const;
  void set_has_list(List list, bool present);

  /// JSON members the data model does not know (an object, or null).
  /// A member named as one the class knows (KnownMembers::kSciFiEvent) is refused
  /// with Exceptions::Exception, leaving the object and `members` as they were.
  const Json::Value& unknown_members() const;
  void set_unknown_members(const Json::Value& members);
  /// The same, taking `members` over (it is left null) instead of copying it.
  void set_unknown_members(Json::Value&& members);
  /// The same, taking an object's members as text over (WrittenMembers).
  void set_unknown_members(WrittenMembers&& members);
  /// Their holder, which a writer of text reads as it holds them.
  const SharedJson& shared_unknown_members() const { return _unknown_members; }

 private:
  void FreeAll() noexcept;

  std::vector<SciFiSpacePoint*> _spacepoints;
  std::vector<SciFiHelicalPRTrack*> _helical_tracks;
  std::vector<SciFiStraightPRTrack*> _straight_tracks;
  std::vector<SciFiSeed*> _seeds;
  bool _has_list[4] = {false, false, false, false};
  SharedJson _unknown_members;  // shared by copies
};

}  // namespace KORA

#endif
