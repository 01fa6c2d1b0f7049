/*
 * Carries a tracker number, an algorithm flag, two matrices, a reference to a track and a document
 * of unknown members. The plain setters store what they are given without checking it; unknown
 * members alone go through KnownMembers::kSeed before they are stored. Some of the getters are
 * also registered by name while static objects are built.
 */
#include "framework/interfaces/DataStructure/SciFiSeed.hh"

#include <utility>

#include "TClassTable.h"
#include "framework/interfaces/DataStructure/KnownMembers.hh"

namespace KORA {
namespace {
const TClassRegistration<SciFiSeed, TObject> registration("KORA::SciFiSeed", {
    TMethod::Of<&SciFiSeed::getTrackerNumber>("getTrackerNumber"),
    TMethod::Of<&SciFiSeed::getAlgorithmFlag>("getAlgorithmFlag"),
    TMethod::Of<&SciFiSeed::getStateVector>("getStateVector"),
    TMethod::Of<&SciFiSeed::getCovariance>("getCovariance"),
    TMethod::Of<&SciFiSeed::getSourceTrack>("getSourceTrack"),
});
}

SciFiSeed::SciFiSeed() = default;
SciFiSeed::SciFiSeed(const SciFiSeed& other)
    : TObject(other),
      _tracker(other._tracker),
      _algorithm(other._algorithm),
      _state_vector(other._state_vector),
      _covariance(other._covariance),
      _pr_track(other._pr_track),
      _unknown_members(other._unknown_members) {}
SciFiSeed& SciFiSeed::operator=(const SciFiSeed& other) = default;
SciFiSeed::~SciFiSeed() = default;

void SciFiSeed::setTrackerNumber(int tracker) { _tracker = tracker; }
void SciFiSeed::setAlgorithmFlag(int algorithm) { _algorithm = algorithm; }
void SciFiSeed::setStateVector(TMatrixD state_vector) { _state_vector = std::move(state_vector); }
void SciFiSeed::setCovariance(TMatrixD covariance) { _covariance = std::move(covariance); }
// The TRef notes the object's identity and takes no ownership, so the track must be kept alive
// elsewhere.
void SciFiSeed::setSourceTrack(TObject* track) { _pr_track = track; }

int SciFiSeed::getTrackerNumber() const { return _tracker; }
int SciFiSeed::getAlgorithmFlag() const { return _algorithm; }
TMatrixD SciFiSeed::getStateVector() const { return _state_vector; }
TMatrixD SciFiSeed::getCovariance() const { return _covariance; }
// Unlike getStateVector, this makes no copy: the reference shows later changes by setStateVector
// and ends with the seed.
const TMatrixD& SciFiSeed::getStateVectorView() const { return _state_vector; }
const TMatrixD& SciFiSeed::getCovarianceView() const { return _covariance; }
// Looks the track up through ROOT's reference table on each call; null when nothing was set or the
// object is not there.
TObject* SciFiSeed::getSourceTrack() const { return _pr_track.GetObject(); }
TRef SciFiSeed::getPRTrackTRef() const { return _pr_track; }
// Points into the seed itself, so writing through it changes the seed's own reference.
TRef* SciFiSeed::getPRTrackTRefPointer() { return &_pr_track; }

const Json::Value& SciFiSeed::getUnknownMembers() const { return _unknown_members.Get(); }
void SciFiSeed::setUnknownMembers(const Json::Value& members) {
  KnownMembers::kSeed.RefuseAmong(members, "SciFiSeed::setUnknownMembers");
  _unknown_members.Set(members);
}
// `members` has a name and so is passed to the check as an lvalue: it is still whole there, and is
// given up only in Set.
void SciFiSeed::setUnknownMembers(Json::Value&& members) {
  KnownMembers::kSeed.RefuseAmong(members, "SciFiSeed::setUnknownMembers");
  _unknown_members.Set(std::move(members));
}
void SciFiSeed::setUnknownMembers(WrittenMembers&& members) {
  KnownMembers::kSeed.RefuseAmong(members, "SciFiSeed::setUnknownMembers");
  _unknown_members.Set(std::move(members));
}

}  // namespace KORA
