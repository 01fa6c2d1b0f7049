#ifndef KORA_PYTHON_KORA_NATIVE_PROCESSCALLS_HH
#define KORA_PYTHON_KORA_NATIVE_PROCESSCALLS_HH

#ifndef PY_SSIZE_T_CLEAN
#define PY_SSIZE_T_CLEAN
#endif
#include <Python.h>

/// The few C library calls the pipeline makes about its own process: C's
/// stdio, glibc's heap and the reservation of a file's blocks. They need
/// nothing of the framework.
namespace KORA::Pipeline {

/// The Python functions flush_c_stdio, unbuffer_c_stdout, keep_freed_memory
/// and reserve_blocks, a table ending in a null entry, for
/// PyModule_AddFunctions.
PyMethodDef* ProcessCallMethods();

}  // namespace KORA::Pipeline

#endif
