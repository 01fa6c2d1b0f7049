#ifndef SCIFI_COUNTS_MAPCPPSCIFISPACEPOINTCOUNT_HH
#define SCIFI_COUNTS_MAPCPPSCIFISPACEPOINTCOUNT_HH

#include "framework/api/MapBase.hh"  // first: it includes Python.h

#include <string>

#include "framework/interfaces/DataStructure/Data.hh"

namespace ScifiCounts {

/// A map module that counts the space points of every SciFi event of a physics
/// spill, per tracker, and writes the counts into the event as its member
/// "spacepoint_counts": {"0": 12, "1": 9} (tracker number: count). Only space
/// points of at least `spacepoint_min_npe` photo-electrons count (a datacard,
/// default 0). Nothing else in the spill changes.
class MapCppSciFiSpacePointCount : public KORA::MapBase<KORA::Data> {
 public:
  /// A module named "MapCppSciFiSpacePointCount": the name its error records
  /// are filed under.
  MapCppSciFiSpacePointCount();

 protected:
  /// Reads the datacard `spacepoint_min_npe` (a number) from `datacards`, a
  /// JSON object text (empty: every datacard at its default). Throws
  /// KORA::Exceptions::Exception for a text that is not an object and for a
  /// datacard that is not a number.
  void _birth(const std::string& datacards) override;
  /// Nothing to deinitialise.
  void _death() override;
  /// Writes "spacepoint_counts" into each SciFi event of a physics spill,
  /// replacing the counts it held. Throws KORA::Exceptions::Exception when
  /// `data` holds no spill (the framework turns it into an error record).
  void _process(KORA::Data* data) const override;

 private:
  double _min_npe = 0.0;
};

}  // namespace ScifiCounts

#endif
