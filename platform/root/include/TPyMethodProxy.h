#ifndef ROOT_TPyMethodProxy
#define ROOT_TPyMethodProxy

#ifndef PY_SSIZE_T_CLEAN
#define PY_SSIZE_T_CLEAN
#endif
#include <Python.h>

#include "TClassTable.h"
#include "TMethod.h"

/// The Python object that stands for one method of a registered class in
/// that class's Python type: a descriptor ("ROOT.MethodProxy") that binds to
/// a proxy as a Python method does, with the method's C++ signature as its
/// one-line docstring.
///
/// A call reads the proxy's own record (its object and registered class),
/// never its Python type, so a proxy whose __class__ was reassigned cannot
/// have its object read as another class: the object is cast to the class
/// that declares the method (TClassTable::Entry::cast), and a proxy whose
/// class is not that one nor derived from it gets TypeError; a null proxy
/// gets ReferenceError. A C++ exception of the call becomes RuntimeError
/// (MemoryError for std::bad_alloc).
///
/// Every function here needs the interpreter's lock.
struct TPyMethodProxy {
  PyObject_HEAD
  const TClassTable::Entry* fClass;  ///< the class whose type holds the method (owned by TClassTable)
  TMethod fMethod;                   ///< the method
  PyObject* fDoc;                    ///< its docstring, a str

  /// A new reference to a new method proxy of `method`, offered by the class
  /// `entry`; null with a Python error set.
  static PyObject* New(const TClassTable::Entry& entry, const TMethod& method);
};

#endif
