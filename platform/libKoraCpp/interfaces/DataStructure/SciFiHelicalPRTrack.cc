#include "framework/interfaces/DataStructure/SciFiHelicalPRTrack.hh"

namespace KORA {

SciFiHelicalPRTrack::SciFiHelicalPRTrack() = default;
SciFiHelicalPRTrack::SciFiHelicalPRTrack(const SciFiHelicalPRTrack& other) = default;
SciFiHelicalPRTrack& SciFiHelicalPRTrack::operator=(const SciFiHelicalPRTrack& other) = default;
SciFiHelicalPRTrack::~SciFiHelicalPRTrack() = default;

int SciFiHelicalPRTrack::charge() const { return _charge; }
void SciFiHelicalPRTrack::set_charge(int charge) { _charge = charge; }

}  // namespace KORA
