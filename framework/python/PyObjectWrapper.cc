#include "framework/python/PyObjectWrapper.hh"  // first: it includes Python.h

#include "TPython.h"

namespace KORA {
namespace PyObjectWrapper {
namespace {

Exceptions::Exception UnwrapError(const std::string& message) {
  return Exceptions::Exception(Exceptions::recoverable, message, kUnwrapLocation);
}

/// One guarded try of a proxy class: an Exceptions::Exception raised while
/// asking the proxy (no Class_Name, no object) means "not this class".
/// Returns whether the slot was filled.
template <class T>
bool TryProxyClass(PyObject* py_cpp, T** slot, const char* class_name) {
  try {
    unwrap_root_object_proxy<T>(py_cpp, slot, class_name);
  } catch (Exceptions::Exception&) {
    // passed over: the next class is tried
  }
  return *slot != nullptr;
}

/// The text of a `str` (its UTF-8 form) or of a `bytes`, up to the first NUL;
/// null when `py_cpp` is neither. Throws for a `str` without a UTF-8 form
/// (lone surrogates), which is no usable text.
std::unique_ptr<std::string> TextOf(PyObject* py_cpp) {
  const char* text = nullptr;  // borrowed from py_cpp
  if (PyUnicode_Check(py_cpp)) {
    Py_ssize_t size = 0;
    text = PyUnicode_AsUTF8AndSize(py_cpp, &size);
    if (text == nullptr) {
      PyErr_Clear();
      throw UnwrapError("Could not parse PyObject as a valid data type");
    }
  } else if (PyBytes_Check(py_cpp)) {
    text = PyBytes_AsString(py_cpp);
    if (text == nullptr) {
      PyErr_Clear();
      throw UnwrapError("Could not parse PyObject as a valid data type");
    }
  } else {
    return nullptr;
  }
  return std::make_unique<std::string>(text);  // std::string(const char*) stops at the NUL
}

}  // namespace

void lazy_unwrap(PyObject* py_cpp, PyObject** py_dict, std::string** string, Json::Value** json,
                 Data** data, JobHeaderData** jobheader, JobFooterData** jobfooter,
                 RunHeaderData** runheader, RunFooterData** runfooter, ImageData** image) {
  if (*py_dict != nullptr || *string != nullptr || *json != nullptr || *data != nullptr ||
      *jobheader != nullptr || *jobfooter != nullptr || *runheader != nullptr ||
      *runfooter != nullptr || *image != nullptr) {
    throw UnwrapError("return values not initialised to NULL");
  }
  if (py_cpp == nullptr) {
    throw UnwrapError("py_cpp was NULL");
  }

  if (TPython::ObjectProxy_Check(py_cpp)) {
    // A proxy of any other class leaves every slot null; the caller reports it.
    static_cast<void>(
        TryProxyClass(py_cpp, data, "KORA::Data") ||
        TryProxyClass(py_cpp, jobheader, "KORA::JobHeaderData") ||
        TryProxyClass(py_cpp, jobfooter, "KORA::JobFooterData") ||
        TryProxyClass(py_cpp, runheader, "KORA::RunHeaderData") ||
        TryProxyClass(py_cpp, runfooter, "KORA::RunFooterData") ||
        TryProxyClass(py_cpp, image, "KORA::ImageData"));
    return;
  }

  if (PyCapsule_IsValid(py_cpp, "JsonCpp")) {
    const auto* value = static_cast<const Json::Value*>(PyCapsule_GetPointer(py_cpp, "JsonCpp"));
    if (value == nullptr) {
      PyErr_Clear();
      throw UnwrapError("Could not parse JsonCpp capsule to Json::Value");
    }
    *json = new Json::Value(*value);
    return;
  }

  if (std::unique_ptr<std::string> text = TextOf(py_cpp)) {
    *string = text.release();
    return;
  }

  if (PyDict_Check(py_cpp)) {
    PyObject* copy = PyDict_Copy(py_cpp);  // a new reference
    if (copy == nullptr) {
      // Only a subclass whose iteration raises gets here (or no memory).
      PyErr_Clear();
      throw UnwrapError("Could not parse PyObject as a valid data type");
    }
    *py_dict = copy;
    return;
  }

  throw UnwrapError("Could not parse PyObject as a valid data type");
}

}  // namespace PyObjectWrapper
}  // namespace KORA
