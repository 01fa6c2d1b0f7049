#ifndef KORA_FRAMEWORK_INTERFACES_DATASTRUCTURE_SCIFIBASEPRTRACK_HH
#define KORA_FRAMEWORK_INTERFACES_DATASTRUCTURE_SCIFIBASEPRTRACK_HH

#include <json/value.h>

#include "TObject.h"
#include "TRefArray.h"
#include "framework/interfaces/DataStructure/SharedJson.hh"
#include "framework/interfaces/DataStructure/ThreeVector.hh"

namespace KORA {

/// What the helical and the straight pattern-recognition tracks share: the
/// tracker, a position and momentum, and references to the track's space
/// points. TObject is the first base, so a track pointer is a TObject pointer.
class SciFiBasePRTrack : public TObject {
 public:
  /// Tracker 0, zero position and momentum, no space points.
  SciFiBasePRTrack();
  /// A copy of every member; the space-point references still refer to the
  /// objects `other` refers to (a SciFiEvent copy points them at its copies).
  SciFiBasePRTrack(const SciFiBasePRTrack& other);
  SciFiBasePRTrack& operator=(const SciFiBasePRTrack& other);
  ~SciFiBasePRTrack() override;

  /// Tracker number.
  int tracker() const;
  void set_tracker(int tracker);

  /// Position of the track.
  ThreeVector position() const;
  void set_position(const ThreeVector& position);

  /// Momentum of the track.
  ThreeVector momentum() const;
  void set_momentum(const ThreeVector& momentum);

  /// The track's references to its space points (borrowed: the track's own
  /// array, valid as long as the track).
  TRefArray* get_spacepoints_pointers();
  /// The same, read-only.
  const TRefArray* get_spacepoints_pointers() const;
  /// Replaces the references by a copy of `spacepoints`. Marks the list present.
  void set_spacepoints_pointers(const TRefArray& spacepoints);

  /// Whether the JSON form had a `spacepoints` list (an absent list reads as
  /// empty and is written back absent unless it gained slots).
  bool has_spacepoints_list() const;
  void set_has_spacepoints_list(bool present);

  /// JSON members the data model does not know (an object, or null).
  /// A member named as one the track knows (KnownMembers::kStraightTrack, or
  /// kHelicalTrack for a helical one) is refused with Exceptions::Exception,
  /// leaving the track and `members` as they were.
  const Json::Value& unknown_members() const;
  void set_unknown_members(const Json::Value& members);
  /// The same, taking `members` over (it is left null) instead of copying it.
  void set_unknown_members(Json::Value&& members);
  /// The same, taking an object's members as text over (WrittenMembers).
  void set_unknown_members(WrittenMembers&& members);
  /// Their holder, which a writer of text reads as it holds them.
  const SharedJson& shared_unknown_members() const { return _unknown_members; }

 private:
  int _tracker = 0;
  ThreeVector _position;
  ThreeVector _momentum;
  TRefArray _spacepoints;
  bool _has_spacepoints_list = false;
  SharedJson _unknown_members;  // shared by copies
};

}  // namespace KORA

#endif
