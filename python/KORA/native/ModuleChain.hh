#ifndef KORA_PYTHON_KORA_NATIVE_MODULECHAIN_HH
#define KORA_PYTHON_KORA_NATIVE_MODULECHAIN_HH

#include "framework/python/PyRef.hh"  // first: it includes Python.h

namespace KORA::Pipeline {

/// Adds the type ModuleChain to `module`: the callable that passes a spill
/// through the process methods of a chain of map modules and keeps each
/// one's statistics (KORA.chain builds it). False with the Python error set.
bool AddModuleChain(PyObject* module);

}  // namespace KORA::Pipeline

#endif
