#ifndef KORA_FRAMEWORK_INTERFACES_DATASTRUCTURE_SCIFIHELICALPRTRACK_HH
#define KORA_FRAMEWORK_INTERFACES_DATASTRUCTURE_SCIFIHELICALPRTRACK_HH

#include "framework/interfaces/DataStructure/SciFiBasePRTrack.hh"

namespace KORA {

/// A helical pattern-recognition track: a base track with a charge.
class SciFiHelicalPRTrack : public SciFiBasePRTrack {
 public:
  /// Charge 0, and the base track's defaults.
  SciFiHelicalPRTrack();
  SciFiHelicalPRTrack(const SciFiHelicalPRTrack& other);
  SciFiHelicalPRTrack& operator=(const SciFiHelicalPRTrack& other);
  ~SciFiHelicalPRTrack() override;

  /// Charge of the particle, in units of the elementary charge.
  int charge() const;
  void set_charge(int charge);

 private:
  int _charge = 0;
};

}  // namespace KORA

#endif
