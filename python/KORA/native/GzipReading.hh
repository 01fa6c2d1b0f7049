#ifndef KORA_PYTHON_KORA_NATIVE_GZIPREADING_HH
#define KORA_PYTHON_KORA_NATIVE_GZIPREADING_HH

#include "framework/python/PyRef.hh"  // first: it includes Python.h

namespace KORA::Pipeline {

/// Adds gzip reading to `module`: the type GzipStream (a gzip INPUT inflated
/// as it is read), the functions member_marks and inflate_marked_member (one
/// marked member read whole) and MARKED_HEADER_BYTES; false with the Python
/// error set.
bool AddGzipReading(PyObject* module);

}  // namespace KORA::Pipeline

#endif
