/*
 * Carries a tracker, a station, a position and an npe value that may each be unset, together with
 * a document of unknown members. Each value has a getter that falls back to zero or a default
 * vector, a setter, and a has_ query that tells an unset value from a stored one. Unknown members
 * are checked against KnownMembers::kSpacePoint before they replace the earlier ones.
 */
#include "framework/interfaces/DataStructure/SciFiSpacePoint.hh"

#include <utility>

#include "TClassTable.h"
#include "framework/interfaces/DataStructure/KnownMembers.hh"

namespace KORA {
namespace {
const TClassRegistration<SciFiSpacePoint, TObject> registration("KORA::SciFiSpacePoint", {
    TMethod::Of<&SciFiSpacePoint::tracker>("tracker"),
    TMethod::Of<&SciFiSpacePoint::station>("station"),
    TMethod::Of<&SciFiSpacePoint::position>("position"),
    TMethod::Of<&SciFiSpacePoint::npe>("npe"),
});
}

SciFiSpacePoint::SciFiSpacePoint() = default;
// Most space points carry no unknown members: a null one is left default
// instead of copied.
SciFiSpacePoint::SciFiSpacePoint(const SciFiSpacePoint& other)
    : TObject(other),
      _tracker(other._tracker),
      _station(other._station),
      _position(other._position),
      _npe(other._npe),
      _unknown_members(other._unknown_members) {}
// Memberwise, so a value unset in `other` becomes unset here too; the setters can only fill a
// value, not clear it.
SciFiSpacePoint& SciFiSpacePoint::operator=(const SciFiSpacePoint& other) = default;
SciFiSpacePoint::~SciFiSpacePoint() = default;

// A 0 is ambiguous by itself: a new point returns 0 with has_tracker() false, while after
// set_tracker(0) it returns 0 with has_tracker() true.
int SciFiSpacePoint::tracker() const { return _tracker.value_or(0); }
void SciFiSpacePoint::set_tracker(int tracker) { _tracker = tracker; }
bool SciFiSpacePoint::has_tracker() const { return _tracker.has_value(); }

int SciFiSpacePoint::station() const { return _station.value_or(0); }
void SciFiSpacePoint::set_station(int station) { _station = station; }
bool SciFiSpacePoint::has_station() const { return _station.has_value(); }

ThreeVector SciFiSpacePoint::position() const { return _position.value_or(ThreeVector()); }
void SciFiSpacePoint::set_position(const ThreeVector& position) { _position = position; }
bool SciFiSpacePoint::has_position() const { return _position.has_value(); }

double SciFiSpacePoint::npe() const { return _npe.value_or(0.0); }
void SciFiSpacePoint::set_npe(double npe) { _npe = npe; }
bool SciFiSpacePoint::has_npe() const { return _npe.has_value(); }

const Json::Value& SciFiSpacePoint::unknown_members() const { return _unknown_members.Get(); }
// The check comes first, so that if it throws, the members held before are still in place.
void SciFiSpacePoint::set_unknown_members(const Json::Value& members) {
  KnownMembers::kSpacePoint.RefuseAmong(members, "SciFiSpacePoint::set_unknown_members");
  _unknown_members.Set(members);
}
void SciFiSpacePoint::set_unknown_members(Json::Value&& members) {
  KnownMembers::kSpacePoint.RefuseAmong(members, "SciFiSpacePoint::set_unknown_members");
  _unknown_members.Set(std::move(members));
}
// Takes members still in written form, for a caller that has their text and need not build a
// Json::Value first.
void SciFiSpacePoint::set_unknown_members(WrittenMembers&& members) {
  KnownMembers::kSpacePoint.RefuseAmong(members, "SciFiSpacePoint::set_unknown_members");
  _unknown_members.Set(std::move(members));
}

}  // namespace KORA
