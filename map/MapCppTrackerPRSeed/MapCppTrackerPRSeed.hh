#ifndef KORA_MAP_MAPCPPTRACKERPRSEED_MAPCPPTRACKERPRSEED_HH
#define KORA_MAP_MAPCPPTRACKERPRSEED_MAPCPPTRACKERPRSEED_HH

#include "framework/api/MapBase.hh"  // first: it includes Python.h

#include <string>

#include "framework/interfaces/DataStructure/Data.hh"
#include "framework/interfaces/DataStructure/SciFiHelicalPRTrack.hh"
#include "framework/interfaces/DataStructure/SciFiSeed.hh"
#include "framework/interfaces/DataStructure/SciFiStraightPRTrack.hh"

namespace KORA {

/// The map module that turns the SciFi pattern-recognition tracks of every
/// physics event into seeds for the track fit: one seed per helical and per
/// straight track, replacing the seeds the event held before.
class MapCppTrackerPRSeed : public MapBase<Data> {
 public:
  /// A mapper named "MapCppTrackerPRSeed".
  MapCppTrackerPRSeed();
  ~MapCppTrackerPRSeed() override;

 protected:
  /// Makes the framework's global services from `datacards` unless they
  /// exist already. The mapper reads no datacard itself.
  void _birth(const std::string& datacards) override;
  /// Nothing to deinitialise.
  void _death() override;

  /// For a spill of type "physics_event", replaces the seeds of every SciFi
  /// event by one seed per helical track, then one per straight track, each
  /// in its list's order. Other spills are left untouched; a spill without a
  /// recon-event list gets "No recon events found\n" on std::cout. Throws
  /// Exceptions::Exception when `data` holds no spill. When a seed builder
  /// throws, the event keeps no seed (those built for it are freed) and the
  /// exception passes on; earlier events keep their new seeds.
  void _process(Data* data) const override;

  /// A new helical seed of `track` (borrowed), owned by the caller: state
  /// (x, px, y, py, charge/pz), diagonal covariance (100, 100, 100, 100,
  /// 2.5e-07), algorithm flag 1. Virtual so that a test can make it fail.
  virtual SciFiSeed* _make_helical_seed(SciFiHelicalPRTrack* track) const;
  /// A new straight seed of `track` (borrowed), owned by the caller: state
  /// (x, px/pz, y, py/pz), diagonal covariance (100, 100, 100, 1), algorithm
  /// flag 0. Virtual so that a test can make it fail.
  virtual SciFiSeed* _make_straight_seed(SciFiStraightPRTrack* track) const;
};

}  // namespace KORA

#endif
