#ifndef KORA_PYTHON_KORA_NATIVE_GUARDED_HH
#define KORA_PYTHON_KORA_NATIVE_GUARDED_HH

#include "framework/python/PyRef.hh"  // first: it includes Python.h

#include "framework/api/PyWrapMapBase.hh"

namespace KORA::Pipeline {

/// The one place of the package's native code where C++ exceptions become
/// Python errors: runs `call` and returns its new reference, or null with the
/// error set as the map type sets it (ValueError carrying what() of a
/// std::exception, SystemError `unknown_message` for anything else).
template <class Call>
PyObject* Guarded(Call call, const char* unknown_message = "Caught an unknown error during conversion") {
  try {
    return call();
  } catch (...) {
    return KORA::SetErrorFromCurrentException(unknown_message);
  }
}

}  // namespace KORA::Pipeline

#endif
