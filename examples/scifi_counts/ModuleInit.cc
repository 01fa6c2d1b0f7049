// The init function of the Python extension module _MapCppSciFiSpacePointCount.
#include "framework/api/PyWrapMapBase.hh"  // first: it includes Python.h
#include "MapCppSciFiSpacePointCount.hh"

/// Makes the module _MapCppSciFiSpacePointCount with its type
/// MapCppSciFiSpacePointCount; a new reference, or null with the Python error set.
PyMODINIT_FUNC PyInit__MapCppSciFiSpacePointCount() {
  return KORA::PyWrapMapBase<ScifiCounts::MapCppSciFiSpacePointCount>::PyWrapMapBaseModInit(
      "MapCppSciFiSpacePointCount",
      "Counts the space points of each SciFi event per tracker (spacepoint_counts).\n", "", "", "");
}
