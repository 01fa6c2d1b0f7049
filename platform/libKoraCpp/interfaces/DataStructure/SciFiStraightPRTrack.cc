#include "framework/interfaces/DataStructure/SciFiStraightPRTrack.hh"

namespace KORA {

SciFiStraightPRTrack::SciFiStraightPRTrack() = default;
SciFiStraightPRTrack::SciFiStraightPRTrack(const SciFiStraightPRTrack& other) = default;
SciFiStraightPRTrack& SciFiStraightPRTrack::operator=(const SciFiStraightPRTrack& other) = default;
SciFiStraightPRTrack::~SciFiStraightPRTrack() = default;

}  // namespace KORA
