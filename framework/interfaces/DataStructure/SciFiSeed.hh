#ifndef KORA_FRAMEWORK_INTERFACES_DATASTRUCTURE_SCIFISEED_HH
#define KORA_FRAMEWORK_INTERFACES_DATASTRUCTURE_SCIFISEED_HH

#include <json/value.h>

#include "framework/interfaces/DataStructure/SharedJson.hh"

#include "TMatrixD.h"
#include "TObject.h"
#include "TRef.h"

namespace KORA {

/// The seed of a track fit: tracker, algorithm flag, initial state vector
/// (one column) and covariance, and a reference to the PR track it came from.
class SciFiSeed : public TObject {
 public:
  /// Tracker 0, algorithm 0, empty matrices, an unset track reference.
  SciFiSeed();
  /// A copy of every member; the track reference still refers to the track
  /// `other` refers to (a SciFiEvent copy points it at its copy).
  SciFiSeed(const SciFiSeed& other);
  SciFiSeed& operator=(const SciFiSeed& other);
  ~SciFiSeed() override;

  /// Stores the tracker number.
  void setTrackerNumber(int tracker);
  /// Stores the algorithm flag (1 helical, 0 straight).
  void setAlgorithmFlag(int algorithm);
  /// Stores a copy of the state vector (a column matrix).
  void setStateVector(TMatrixD state_vector);
  /// Stores a copy of the covariance (a square matrix).
  void setCovariance(TMatrixD covariance);
  /// Makes the track reference refer to `track` (borrowed; null unsets it).
  void setSourceTrack(TObject* track);

  int getTrackerNumber() const;
  int getAlgorithmFlag() const;
  /// A copy of the state vector.
  TMatrixD getStateVector() const;
  /// A copy of the covariance.
  TMatrixD getCovariance() const;
  /// The seed's own state vector and covariance, without a copy: valid while
  /// the seed lives and is unchanged.
  const TMatrixD& getStateVectorView() const;
  const TMatrixD& getCovarianceView() const;
  /// The PR track referred to, or null when unset or destroyed. Not owned.
  TObject* getSourceTrack() const;
  /// The track reference itself.
  TRef getPRTrackTRef() const;
  /// The seed's own track reference (borrowed, valid as long as the seed), for
  /// the code that fills references after a read.
  TRef* getPRTrackTRefPointer();

  /// JSON members the data model does not know (an object, or null).
  /// A member named as one the class knows (KnownMembers::kSeed) is refused
  /// with Exceptions::Exception, leaving the object and `members` as they were.
  const Json::Value& getUnknownMembers() const;
  void setUnknownMembers(const Json::Value& members);
  /// The same, taking `members` over (it is left null) instead of copying it.
  void setUnknownMembers(Json::Value&& members);
  /// The same, taking an object's members as text over (WrittenMembers).
  void setUnknownMembers(WrittenMembers&& members);
  /// Their holder, which a writer of text reads as it holds them.
  const SharedJson& getSharedUnknownMembers() const { return _unknown_members; }

 private:
  int _tracker = 0;
  int _algorithm = 0;
  TMatrixD _state_vector;
  TMatrixD _covariance;
  TRef _pr_track;
  SharedJson _unknown_members;  // shared by copies
};

}  // namespace KORA

#endif
