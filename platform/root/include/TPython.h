#ifndef ROOT_TPython
#define ROOT_TPython

#include "Rtypes.h"

#ifndef Py_PYTHON_H
struct _object;
typedef _object PyObject;
#endif

/// The C++ side of the bridge between C++ objects and their Python proxies
/// (the proxy type is described in TPyObjectProxy.h).
///
/// Every function needs the interpreter's lock.
class TPython {
 public:
  /// Whether `pyobject` is a proxy: an instance of the proxy type or of a
  /// subclass. False for null and for any other object; sets no Python error.
  static Bool_t ObjectProxy_Check(PyObject* pyobject);

  /// A new reference to a new proxy of the class `classname` around `addr`
  /// (which may be null: a null proxy). With `python_owns` the proxy takes the
  /// object over and deletes it, through the class's registered destroy
  /// function, when the proxy is freed.
  ///
  /// Returns null, with a Python error set (TypeError naming the class), when
  /// `classname` is null or not registered in TClassTable, and null with
  /// MemoryError when the proxy cannot be allocated. On a null return the
  /// object is not taken over: it stays the caller's to delete.
  static PyObject* ObjectProxy_FromVoidPtr(void* addr, const char* classname, Bool_t python_owns = kFALSE);

  /// The address held by the proxy `pyobject`; null for a null proxy and for
  /// an object that is not a proxy. The object stays owned as it was; sets
  /// no Python error.
  static void* ObjectProxy_AsVoidPtr(PyObject* pyobject);
};

#endif
