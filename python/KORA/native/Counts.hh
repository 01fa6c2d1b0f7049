#ifndef KORA_PYTHON_KORA_NATIVE_COUNTS_HH
#define KORA_PYTHON_KORA_NATIVE_COUNTS_HH

#include "framework/python/PyRef.hh"  // first: it includes Python.h

#include "python/KORA/native/SpillCounts.hh"

namespace KORA::Pipeline {

/// The error records, and the lines of spills with non-finite seeds, that a
/// Counts lists in full; the rest are counted.
constexpr Py_ssize_t kErrorsInFull = 5;

/// Adds the Python type Counts (KORA.counts.Counts) to `module`; false with
/// the Python error set.
bool AddCountsType(PyObject* module);

/// Whether `object` is a Counts.
bool IsCounts(PyObject* object);

/// Whether the Counts `counts` keeps the seeds' values (its seed_values is
/// not None).
bool KeepsSeedValues(PyObject* counts);

/// Adds `spill`, the counts of the spill of line `line_number`, to the Counts
/// `counts` as Counts.add_spill does; false with the Python error set.
bool AddSpill(PyObject* counts, long line_number, const SpillCounts& spill);

}  // namespace KORA::Pipeline

#endif
