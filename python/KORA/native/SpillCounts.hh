#ifndef KORA_PYTHON_KORA_NATIVE_SPILLCOUNTS_HH
#define KORA_PYTHON_KORA_NATIVE_SPILLCOUNTS_HH

#include "framework/python/PyRef.hh"  // first: it includes Python.h

#include <cstddef>

#include "framework/interfaces/DataStructure/Data.hh"

namespace KORA::Pipeline {

/// The module whose error records are counted and shown.
constexpr const char kModuleName[] = "MapCppTrackerPRSeed";

/// The seeds by tracker and algorithm (1 helical, 0 straight), in the order
/// of SpillCounts::seed_kinds.
enum SeedKind : std::size_t { kTracker0Helical, kTracker0Straight, kTracker1Helical, kTracker1Straight,
                              kSeedKindCount };

/// The counts of one spill for the pipeline's summary, as its Data holds
/// them: the tracks, seeds and recon events of every spill (a summary adds
/// them only for a physics spill), the message of this module's last error
/// record and, when asked for, the seeds' values for the plot.
struct SpillCounts {
  bool physics = false;  ///< whether daq_event_type is "physics_event"
  long long recon_events = 0;
  long long scifi_events = 0;  ///< recon events holding a SciFi event
  long long helical_tracks = 0;
  long long straight_tracks = 0;
  long long seeds = 0;
  long long seed_kinds[kSeedKindCount] = {};  ///< seeds of tracker 0 or 1 and algorithm 0 or 1
  long long nonfinite_seeds = 0;  ///< seeds whose state vector holds a NaN or an infinity
  PyRef error;        ///< a str: the one-line message of this module's last error record; null: none
  PyRef seed_values;  ///< a list of (tracker, algorithm, state vector) of every seed; null: not asked for
  PyRef event_seeds;  ///< with seed_values, a list of the number of seeds of each SciFi event
};

/// Counts the spill of `data` into `counts` (fresh), the seeds' values with
/// `with_seed_values`; false with the Python error set.
bool CountSpill(const Data& data, bool with_seed_values, SpillCounts& counts);

/// Adds the Python type SpillCounts (KORA._converter.SpillCounts, a struct
/// sequence read by field name) to `module`; false with the error set.
bool AddSpillCountsType(PyObject* module);

/// A new SpillCounts object of `counts` (its references taken over), or
/// null with the Python error set.
PyObject* NewSpillCountsObject(SpillCounts& counts);

/// The counts that the SpillCounts object `object` holds (new references to
/// its error and lists; None counts as 0); false with the Python error set
/// (a TypeError for any other object).
bool SpillCountsOfObject(PyObject* object, SpillCounts& counts);

}  // namespace KORA::Pipeline

#endif
