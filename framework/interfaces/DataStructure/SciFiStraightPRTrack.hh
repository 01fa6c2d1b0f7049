#ifndef KORA_FRAMEWORK_INTERFACES_DATASTRUCTURE_SCIFISTRAIGHTPRTRACK_HH
#define KORA_FRAMEWORK_INTERFACES_DATASTRUCTURE_SCIFISTRAIGHTPRTRACK_HH

#include "framework/interfaces/DataStructure/SciFiBasePRTrack.hh"

namespace KORA {

/// A straight pattern-recognition track: a base track of its own kind.
class SciFiStraightPRTrack : public SciFiBasePRTrack {
 public:
  /// The base track's defaults.
  SciFiStraightPRTrack();
  SciFiStraightPRTrack(const SciFiStraightPRTrack& other);
  SciFiStraightPRTrack& operator=(const SciFiStraightPRTrack& other);
  ~SciFiStraightPRTrack() override;
};

}  // namespace KORA

#endif
