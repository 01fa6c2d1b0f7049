#ifndef KORA_PYTHON_KORA_NATIVE_CHAINRECORDS_HH
#define KORA_PYTHON_KORA_NATIVE_CHAINRECORDS_HH

#include "framework/python/PyRef.hh"  // first: it includes Python.h

namespace KORA::Pipeline {

/// Adds error_records(spill, name) to `module`: what a chain of modules
/// (KORA.chain) reads to tell whether a C++ map module's recovery wrote a
/// record into the spill it returned. False with the Python error set.
bool AddChainRecords(PyObject* module);

}  // namespace KORA::Pipeline

#endif
