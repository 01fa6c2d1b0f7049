// The extension module KORA._process: the few C library calls the pipeline
// makes about its own process, here so that it does not import ctypes for
// them on every run (about 2 ms). It links nothing of the framework, so that
// pure-Python modules use it without loading the module frame.

#include "python/KORA/native/ProcessCalls.hh"  // first: it includes Python.h

namespace {

PyModuleDef module_def = {
    PyModuleDef_HEAD_INIT,
    "KORA._process",
    "The C library calls the pipeline makes about its own process: C's stdio\n"
    "(flush_c_stdio, unbuffer_c_stdout), glibc's heap (keep_freed_memory) and\n"
    "the reservation of a file's blocks (reserve_blocks).\n",
    -1,
    nullptr,
    nullptr, nullptr, nullptr, nullptr,
};

}  // namespace

/// A new reference to the module KORA._process, or null with the error set.
PyMODINIT_FUNC PyInit__process() {
  PyObject* module = PyModule_Create(&module_def);
  if (module != nullptr && PyModule_AddFunctions(module, KORA::Pipeline::ProcessCallMethods()) < 0) {
    Py_CLEAR(module);
  }
  return module;
}
