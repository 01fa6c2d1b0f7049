/*
 * Adds an integer charge to the common track data of SciFiBasePRTrack; its defaulted copy
 * operations use those of the base, so copied space point references still need remapping.
 */
#include "framework/interfaces/DataStructure/SciFiHelicalPRTrack.hh"

#include "TClassTable.h"

namespace KORA {
namespace {
// Names both the direct base and TObject as bases.
const TClassRegistration<SciFiHelicalPRTrack, SciFiBasePRTrack, TObject> registration("KORA::SciFiHelicalPRTrack", {
    TMethod::Of<&SciFiHelicalPRTrack::charge>("charge"),
});
}

SciFiHelicalPRTrack::SciFiHelicalPRTrack() = default;
SciFiHelicalPRTrack::SciFiHelicalPRTrack(const SciFiHelicalPRTrack& other) = default;
SciFiHelicalPRTrack& SciFiHelicalPRTrack::operator=(const SciFiHelicalPRTrack& other) = default;
SciFiHelicalPRTrack::~SciFiHelicalPRTrack() = default;

int SciFiHelicalPRTrack::charge() const { return _charge; }
void SciFiHelicalPRTrack::set_charge(int charge) { _charge = charge; }

}  // namespace KORA
