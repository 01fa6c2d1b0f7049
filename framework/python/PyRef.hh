#ifndef KORA_FRAMEWORK_PYTHON_PYREF_HH
#define KORA_FRAMEWORK_PYTHON_PYREF_HH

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
  explicit PyRef(PyObject* object) noexcept : _object(object) {}
  PyRef(const PyRef&) = delete;
  PyRef& operator=(const PyRef&) = delete;
  PyRef(PyRef&& other) noexcept : _object(other.release()) {}
  PyRef& operator=(PyRef&& other) noexcept {
    reset(other.release());
    return *this;
  }
  ~PyRef() { Py_XDECREF(_object); }

  /// A new reference to `object` (a borrowed reference, or null).
  static PyRef Borrow(PyObject* object) {
    Py_XINCREF(object);
    return PyRef(object);
  }

  /// The object, still owned by this holder (a borrowed reference).
  PyObject* get() const noexcept { return _object; }
  /// Gives up the reference: the caller owns what is returned.
  PyObject* release() noexcept {
    PyObject* object = _object;
    _object = nullptr;
    return object;
  }
  /// Drops the reference held and takes over `object` (a new reference).
  void reset(PyObject* object = nullptr) noexcept {
    PyObject* old = _object;
    _object = object;
    Py_XDECREF(old);
  }
  /// Whether a reference is held.
  explicit operator bool() const noexcept { return _object != nullptr; }

 private:
  PyObject* _object = nullptr;
};

#endif
