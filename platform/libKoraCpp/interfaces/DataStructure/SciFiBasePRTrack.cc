/*
 * Holds what helical and straight tracks share: tracker number, position, momentum, references to
 * space points and unknown members. The space points are referred to, not owned, so copying a
 * track copies the references as they stand. SciFiEvent redirects them afterwards when it copies a
 * whole event. Whether a space point list is present is kept in a flag apart from the list itself.
 */
#include "framework/interfaces/DataStructure/SciFiBasePRTrack.hh"

#include <utility>

#include "TClassTable.h"
#include "framework/interfaces/DataStructure/KnownMembers.hh"
#include "framework/interfaces/DataStructure/SciFiHelicalPRTrack.hh"

namespace KORA {
namespace {
const TClassRegistration<SciFiBasePRTrack, TObject> registration("KORA::SciFiBasePRTrack", {
    TMethod::Of<&SciFiBasePRTrack::tracker>("tracker"),
    TMethod::Of<&SciFiBasePRTrack::position>("position"),
    TMethod::Of<&SciFiBasePRTrack::momentum>("momentum"),
});

/// The members `track` knows: a helical track's charge besides a track's.
const KnownMembers& KnownMembersOf(const SciFiBasePRTrack& track) {
  // The choice follows the dynamic type, so a track that is not helical gets the straight list.
  // While a base constructor runs, the object does not yet count as helical, so a setter called
  // there would miss the helical names.
  return dynamic_cast<const SciFiHelicalPRTrack*>(&track) != nullptr ? KnownMembers::kHelicalTrack
                                                                     : KnownMembers::kStraightTrack;
}
}

SciFiBasePRTrack::SciFiBasePRTrack() = default;
// The copied references still lead to the space points of `other`'s event; a copy made on its own
// keeps sharing them.
SciFiBasePRTrack::SciFiBasePRTrack(const SciFiBasePRTrack& other)
    : TObject(other),
      _tracker(other._tracker),
      _position(other._position),
      _momentum(other._momentum),
      _spacepoints(other._spacepoints),
      _has_spacepoints_list(other._has_spacepoints_list),
      _unknown_members(other._unknown_members) {}
SciFiBasePRTrack& SciFiBasePRTrack::operator=(const SciFiBasePRTrack& other) = default;
SciFiBasePRTrack::~SciFiBasePRTrack() = default;

int SciFiBasePRTrack::tracker() const { return _tracker; }
void SciFiBasePRTrack::set_tracker(int tracker) { _tracker = tracker; }

ThreeVector SciFiBasePRTrack::position() const { return _position; }
void SciFiBasePRTrack::set_position(const ThreeVector& position) { _position = position; }

ThreeVector SciFiBasePRTrack::momentum() const { return _momentum; }
void SciFiBasePRTrack::set_momentum(const ThreeVector& momentum) { _momentum = momentum; }

// SciFiEvent::RemapReferences edits the list in place through this pointer. Changes made this way
// leave _has_spacepoints_list untouched.
TRefArray* SciFiBasePRTrack::get_spacepoints_pointers() { return &_spacepoints; }
const TRefArray* SciFiBasePRTrack::get_spacepoints_pointers() const { return &_spacepoints; }
// Marks the list as present even when `spacepoints` is empty, which keeps an empty list distinct
// from a missing one.
void SciFiBasePRTrack::set_spacepoints_pointers(const TRefArray& spacepoints) {
  _spacepoints = spacepoints;
  _has_spacepoints_list = true;
}

bool SciFiBasePRTrack::has_spacepoints_list() const { return _has_spacepoints_list; }
// Changes the flag alone: passing false does not clear the references.
void SciFiBasePRTrack::set_has_spacepoints_list(bool present) { _has_spacepoints_list = present; }

const Json::Value& SciFiBasePRTrack::unknown_members() const { return _unknown_members.Get(); }
void SciFiBasePRTrack::set_unknown_members(const Json::Value& members) {
  // Refusal throws before Set, so the members stored earlier survive a clash.
  KnownMembersOf(*this).RefuseAmong(members, "SciFiBasePRTrack::set_unknown_members");
  _unknown_members.Set(members);
}
void SciFiBasePRTrack::set_unknown_members(Json::Value&& members) {
  KnownMembersOf(*this).RefuseAmong(members, "SciFiBasePRTrack::set_unknown_members");
  _unknown_members.Set(std::move(members));
}
void SciFiBasePRTrack::set_unknown_members(WrittenMembers&& members) {
  KnownMembersOf(*this).RefuseAmong(members, "SciFiBasePRTrack::set_unknown_members");
  _unknown_members.Set(std::move(members));
}

}  // namespace KORA
