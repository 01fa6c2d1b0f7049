// The init function of the Python extension module _MapCppTrackerPRSeed.
#include "framework/api/PyWrapMapBase.hh"  // first: it includes Python.h
#include "map/MapCppTrackerPRSeed/MapCppTrackerPRSeed.hh"

/// Makes the module _MapCppTrackerPRSeed with its type MapCppTrackerPRSeed and
/// every default docstring; a new reference, or null with the Python error set.
PyMODINIT_FUNC PyInit__MapCppTrackerPRSeed() {
  return KORA::PyWrapMapBase<KORA::MapCppTrackerPRSeed>::PyWrapMapBaseModInit(
      "MapCppTrackerPRSeed", "", "", "", "");
}
