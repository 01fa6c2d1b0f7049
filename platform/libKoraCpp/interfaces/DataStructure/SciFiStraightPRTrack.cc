/*
 * Adds no behaviour of its own to SciFiBasePRTrack: it is a distinct registered type for straight
 * tracks, with defaulted construction, copying and destruction.
 */
#include "framework/interfaces/DataStructure/SciFiStraightPRTrack.hh"

#include "TClassTable.h"

namespace KORA {
namespace {
// Lists no methods of its own, only the two bases.
const TClassRegistration<SciFiStraightPRTrack, SciFiBasePRTrack, TObject> registration("KORA::SciFiStraightPRTrack");
}

SciFiStraightPRTrack::SciFiStraightPRTrack() = default;
SciFiStraightPRTrack::SciFiStraightPRTrack(const SciFiStraightPRTrack& other) = default;
SciFiStraightPRTrack& SciFiStraightPRTrack::operator=(const SciFiStraightPRTrack& other) = default;
SciFiStraightPRTrack::~SciFiStraightPRTrack() = default;

}  // namespace KORA
