#ifndef KORA_FRAMEWORK_API_PYOBJECTWRAPPER_HH
#define KORA_FRAMEWORK_API_PYOBJECTWRAPPER_HH

#ifndef PY_SSIZE_T_CLEAN
#define PY_SSIZE_T_CLEAN
#endif
#include <Python.h>

#include <memory>
#include <string>

#include "TPython.h"
#include "framework/api/Exception.hh"

namespace KORA {
namespace PyObjectWrapper {

namespace detail {

/// The Python module "ROOT", imported by the first call in the process and
/// held for the rest of it (a borrowed reference), or null when that import
/// failed; a failed import is not retried, and its Python error is cleared.
/// `Tag` gives every wrapped type a handle of its own.
template <class Tag>
PyObject* RootModule() {
  static PyObject* const root_module = [] {
    PyObject* module = PyImport_ImportModule("ROOT");
    if (module == nullptr) {
      PyErr_Clear();  // reported by the caller as a C++ exception
    }
    return module;
  }();
  return root_module;
}

}  // namespace detail

/// A new reference to a new PyROOT proxy of the class `class_name` (the ROOT
/// name of T, e.g. "KORA::Data") that owns `cpp_data`.
///
/// Takes `cpp_data` over in every case: it belongs to the proxy on return and
/// is deleted when this throws. Throws Exceptions::Exception with the location
/// "PyObjectWrapper::wrap_root_object_proxy<class_name>" and the message
/// "Cpp data was NULL", "Failed to import ROOT", or "Could not convert
/// <class_name> to PyRoot"; no Python error is left set.
template <class T>
PyObject* wrap_root_object_proxy(T* cpp_data, std::string class_name) {
  const std::string location = "PyObjectWrapper::wrap_root_object_proxy<" + class_name + ">";
  if (cpp_data == nullptr) {
    throw Exceptions::Exception(Exceptions::recoverable, "Cpp data was NULL", location);
  }
  std::unique_ptr<T> owned(cpp_data);
  if (detail::RootModule<T>() == nullptr) {
    throw Exceptions::Exception(Exceptions::recoverable, "Failed to import ROOT", location);
  }
  PyObject* proxy = TPython::ObjectProxy_FromVoidPtr(owned.get(), class_name.c_str(), true);
  if (proxy == nullptr) {
    PyErr_Clear();  // reported by the exception below
    throw Exceptions::Exception(Exceptions::recoverable,
                                "Could not convert " + class_name + " to PyRoot", location);
  }
  owned.release();  // now the proxy's
  return proxy;
}

}  // namespace PyObjectWrapper
}  // namespace KORA

#endif
