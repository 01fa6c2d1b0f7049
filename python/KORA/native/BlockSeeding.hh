#ifndef KORA_PYTHON_KORA_NATIVE_BLOCKSEEDING_HH
#define KORA_PYTHON_KORA_NATIVE_BLOCKSEEDING_HH

#include "framework/python/PyRef.hh"  // first: it includes Python.h

namespace KORA::Pipeline {

/// Adds the seeding engine to `module`: the types BlockSeeding (the loop over
/// a block of a run's lines) and BlockStop (a line it hands back), the kinds
/// of stop (STOP_LINE, STOP_RAISED, STOP_MESSAGES), the functions spill_line
/// and seed_line (one spill at a time) and kept_content (a refused spill's
/// text with its record); false with the Python error set.
bool AddBlockSeeding(PyObject* module);

}  // namespace KORA::Pipeline

#endif
