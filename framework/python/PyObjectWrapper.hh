#ifndef KORA_FRAMEWORK_PYTHON_PYOBJECTWRAPPER_HH
#define KORA_FRAMEWORK_PYTHON_PYOBJECTWRAPPER_HH

#include "framework/python/PyRef.hh"  // first: it includes Python.h

#include <string>
#include <typeinfo>

#include <json/value.h>

#include "TPyObjectProxy.h"
#include "TPyReturn.h"
#include "framework/api/Exception.hh"
#include "framework/interfaces/DataStructure/Data.hh"
#include "framework/interfaces/DataStructure/ImageData.hh"
#include "framework/interfaces/DataStructure/JobFooterData.hh"
#include "framework/interfaces/DataStructure/JobHeaderData.hh"
#include "framework/interfaces/DataStructure/RunFooterData.hh"
#include "framework/interfaces/DataStructure/RunHeaderData.hh"

namespace KORA {
namespace PyObjectWrapper {

/// The location of every exception raised while unwrapping.
inline const char* const kUnwrapLocation = "PyObjectWrapper::lazy_unwrap";

/// Finds which representation of a spill `py_cpp` (borrowed; its reference
/// count is left as it was) carries and stores a new, independent copy of it
/// in the matching slot, converting nothing. Recognised in this order:
///   - a PyROOT proxy of "KORA::Data", "KORA::JobHeaderData",
///     "KORA::JobFooterData", "KORA::RunHeaderData", "KORA::RunFooterData" or
///     "KORA::ImageData": a copy of its object in `data` ... `image`; a proxy
///     of any other class, holding no object, or whose object is not of the
///     class its Class_Name names (a lying subclass) fills no slot;
///   - a capsule named "JsonCpp": a copy of its Json::Value in `json`;
///   - a `str` (its UTF-8 form) or `bytes`: the text up to the first NUL in
///     `string`;
///   - a `dict` or a subclass: a new dictionary (PyDict_Copy) in `py_dict`.
/// Every slot must hold null on entry; at most one is filled, and the caller
/// owns what it finds there (drops the reference, or deletes the object).
/// Throws Exceptions::Exception (location "PyObjectWrapper::lazy_unwrap")
/// for a filled slot on entry, a null `py_cpp`, a "JsonCpp" capsule without
/// a value, and any other object ("Could not parse PyObject as a valid data
/// type"); then no slot has been changed and no Python error is left set.
void lazy_unwrap(PyObject* py_cpp, PyObject** py_dict, std::string** string, Json::Value** json,
                 Data** data, JobHeaderData** jobheader, JobFooterData** jobfooter,
                 RunHeaderData** runheader, RunFooterData** runfooter, ImageData** image);

/// A new Data, owned by the caller, converted from the representation that
/// lazy_unwrap finds in `py_cpp` (borrowed). What lazy_unwrap stored is
/// released on every path, also when its conversion throws. Throws what the
/// unwrapping and the converters throw, and Exceptions::Exception "Failed to
/// do the lazy conversion" (location "PyObjectWrapper::unwrap_pyobject") when
/// no slot was filled (a proxy of a class that is none of the six containers).
Data* unwrap_pyobject(PyObject* py_cpp);

/// The T that the PyROOT proxy `py_cpp` (borrowed) holds, when the proxy
/// reports the class `class_name` from its Class_Name method and its own
/// record says that the object it holds is a T (of that class or derived
/// from it); null otherwise. The object stays the proxy's: valid while the
/// proxy holds it. The text alone decides nothing: a Python subclass may
/// override Class_Name to name a class its object is not of.
/// Throws Exceptions::Exception (location "PyObjectWrapper::lazy_unwrap")
/// when Class_Name cannot be called or gives no text, and when the proxy holds
/// no object; no Python error is left set.
template <class T>
const T* borrow_root_object_proxy(PyObject* py_cpp, const std::string& class_name) {
  {
    PyRef name_object(PyObject_CallMethod(py_cpp, "Class_Name", nullptr));
    if (!name_object) {
      PyErr_Clear();  // reported by the exception below
      throw Exceptions::Exception(Exceptions::recoverable,
                                  "Class_Name method could not be called on ObjectProxy",
                                  kUnwrapLocation);
    }
    const char* name = nullptr;  // borrowed from name_object
    if (!PyArg_Parse(name_object.get(), "s", &name)) {
      PyErr_Clear();
      throw Exceptions::Exception(Exceptions::recoverable,
                                  "Class_Name method did not return a string", kUnwrapLocation);
    }
    if (class_name != name) {
      return nullptr;
    }
  }
  // TPyReturn takes over the new reference made here and drops it again.
  void* address = TPyReturn(PyRef::Borrow(py_cpp).release());
  if (address == nullptr) {
    throw Exceptions::Exception(Exceptions::recoverable,
                                "ObjectProxy of " + class_name + " holds no object",
                                kUnwrapLocation);
  }
  // From the proxy's record, not its methods: null when the object is no T.
  return static_cast<const T*>(TPyObjectProxy::AddressAs(py_cpp, typeid(T)));
}

/// If the PyROOT proxy `py_cpp` (borrowed) reports the class `class_name`
/// from its Class_Name method and holds an object of that class (see
/// borrow_root_object_proxy), stores in `*ret` a new T copied from the
/// proxy's object (the caller owns it); otherwise leaves `*ret` untouched.
/// A proxy that hands its object over (TPyObjectProxy::HandOver, made by a
/// caller that drops it unread after the call) gives up the object itself
/// instead of a copy, and holds none afterwards. Throws as
/// borrow_root_object_proxy does.
template <class T>
void unwrap_root_object_proxy(PyObject* py_cpp, T** ret, std::string class_name) {
  if (const T* held = borrow_root_object_proxy<T>(py_cpp, class_name)) {
    if (void* taken = TPyObjectProxy::Take(py_cpp, typeid(T))) {
      *ret = static_cast<T*>(taken);
      return;
    }
    *ret = new T(*held);
  }
}

}  // namespace PyObjectWrapper
}  // namespace KORA

#endif
