// The init function of the test extension module _MapCppClearSeeds.
#include "framework/api/PyWrapMapBase.hh"  // first: it includes Python.h
#include "tests/modules/MapCppClearSeeds/MapCppClearSeeds.hh"

/// Makes the module _MapCppClearSeeds with its type MapCppClearSeeds; a new
/// reference, or null with the Python error set.
PyMODINIT_FUNC PyInit__MapCppClearSeeds() {
  return KORA::PyWrapMapBase<KORA::MapCppClearSeeds>::PyWrapMapBaseModInit("MapCppClearSeeds", "", "", "", "");
}
