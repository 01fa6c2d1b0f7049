#ifndef ROOT_PyRef
#define ROOT_PyRef

#ifndef PY_SSIZE_T_CLEAN
#define PY_SSIZE_T_CLEAN
#endif
#include <Python.h>

/// Owns one reference to a Python object and drops it when destroyed.
///
/// Hold every new reference in a PyRef right where it is received, so that
/// each failure path releases it without hand-written cleanup. Movable, not
/// copyable. Must be destroyed with the interpreter's lock held.
class PyRef {
 public:
  PyRef() = default;
  /// Takes over `object`, a new reference (or null).
  explicit PyRef(PyObject* object) noexcept : fObject(object) {}
  PyRef(const PyRef&) = delete;
  PyRef& operator=(const PyRef&) = delete;
  PyRef(PyRef&& other) noexcept : fObject(other.release()) {}
  PyRef& operator=(PyRef&& other) noexcept {
    reset(other.release());
    return *this;
  }
  ~PyRef() { Py_XDECREF(fObject); }

  /// A new reference to `object` (a borrowed reference, or null).
  static PyRef Borrow(PyObject* object) {
    Py_XINCREF(object);
    return PyRef(object);
  }

  /// The object, still owned by this holder (a borrowed reference).
  PyObject* get() const noexcept { return fObject; }
  /// Gives up the reference: the caller owns what is returned.
  PyObject* release() noexcept {
    PyObject* object = fObject;
    fObject = nullptr;
    return object;
  }
  /// Drops the reference held and takes over `object` (a new reference).
  void reset(PyObject* object = nullptr) noexcept {
    PyObject* old = fObject;
    fObject = object;
    Py_XDECREF(old);
  }
  /// Whether a reference is held.
  explicit operator bool() const noexcept { return fObject != nullptr; }

 private:
  PyObject* fObject = nullptr;
};

#endif
