#ifndef KORA_PYTHON_KORA_NATIVE_SEEDVALUES_HH
#define KORA_PYTHON_KORA_NATIVE_SEEDVALUES_HH

#include "framework/python/PyRef.hh"  // first: it includes Python.h

namespace KORA::Pipeline {

/// Adds the Python type SeedValues (KORA.counts.SeedValues, a list) to
/// `module`; false with the Python error set.
bool AddSeedValuesType(PyObject* module);

/// A new, empty SeedValues, or null with the Python error set.
PyObject* NewSeedValues();

/// Whether `object` is a SeedValues.
bool IsSeedValues(PyObject* object);

/// Appends `values` (a list of seeds, or null) to the SeedValues
/// `seed_values` and `event_seeds` (a list of numbers of seeds, or null) to
/// its event_seeds, in order; false with the Python error set.
bool ExtendSeedValues(PyObject* seed_values, PyObject* values, PyObject* event_seeds);

/// The event_seeds list of the SeedValues `seed_values` (borrowed).
PyObject* EventSeedsOf(PyObject* seed_values);

}  // namespace KORA::Pipeline

#endif
