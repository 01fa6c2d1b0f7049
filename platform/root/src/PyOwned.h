#ifndef ROOT_PyOwned
#define ROOT_PyOwned

// The ROOT layer's own holder of a Python reference, private to the layer
// (its sources and the module ROOT): the layer sits below the framework and
// cannot use the framework's PyRef.

#ifndef PY_SSIZE_T_CLEAN
#define PY_SSIZE_T_CLEAN
#endif
#include <Python.h>

#include <memory>

/// Drops a Python reference (or nothing, for null).
struct PyDecRef {
  void operator()(PyObject* object) const noexcept { Py_XDECREF(object); }
};

/// Owns one new reference to a Python object; destroy it with the
/// interpreter's lock held.
using PyOwned = std::unique_ptr<PyObject, PyDecRef>;

#endif
