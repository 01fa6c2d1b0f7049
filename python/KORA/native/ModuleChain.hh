#ifndef KORA_PYTHON_KORA_NATIVE_MODULECHAIN_HH
#define KORA_PYTHON_KORA_NATIVE_MODULECHAIN_HH

#include "framework/python/PyRef.hh"  // first: it includes Python.h

namespace KORA::Pipeline {

/// Adds the type ModuleChain to `module`: the callable that passes a spill
/// through the process methods of a chain of map modules and keeps each
/// one's statistics (KORA.chain builds it). False with the Python error set.
bool AddModuleChain(PyObject* module);

/// Whether `process` (borrowed) is a ModuleChain whose first module's process
/// is a method in C, a C++ map module's own: such a method keeps no reference
/// to its input, so that a proxy made for the chain alone may be handed over
/// (TPyObjectProxy::HandOver) for the module to take its Data.
bool FirstModuleTakesItsInput(PyObject* process);

}  // namespace KORA::Pipeline

#endif
