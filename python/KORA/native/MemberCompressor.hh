#ifndef KORA_PYTHON_KORA_NATIVE_MEMBERCOMPRESSOR_HH
#define KORA_PYTHON_KORA_NATIVE_MEMBERCOMPRESSOR_HH

#include "framework/python/PyRef.hh"  // first: it includes Python.h

namespace KORA::Pipeline {

/// Adds the type MemberCompressor to `module`: a thread of its own that
/// makes the gzip members (GzipMembers.hh) of the texts put to it, in order,
/// without the interpreter's lock, so that a block is compressed while the
/// next is seeded. False with the Python error set.
bool AddMemberCompressor(PyObject* module);

}  // namespace KORA::Pipeline

#endif
