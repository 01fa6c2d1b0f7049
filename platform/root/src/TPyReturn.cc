/*
 * Holds one owned Python reference, or null, and converts it to a C++ address or a PyObject*. The
 * constructor takes over the reference it is given without adding one; copying adds one, and
 * moving leaves the source null.
 */
#include "TPyObjectProxy.h"  // first: it includes Python.h
#include "TPyReturn.h"

#include <utility>

TPyReturn::TPyReturn(PyObject* pyobject) : fPyObject(pyobject) {}

TPyReturn::TPyReturn(const TPyReturn& other) : fPyObject(other.fPyObject) { Py_XINCREF(fPyObject); }

TPyReturn& TPyReturn::operator=(const TPyReturn& other) {
  if (this != &other) {
    // Taken before the old reference is dropped, since both may be the same object and dropping it
    // can run other code.
    Py_XINCREF(other.fPyObject);
    PyObject* old = fPyObject;
    fPyObject = other.fPyObject;
    Py_XDECREF(old);
  }
  return *this;
}

TPyReturn::TPyReturn(TPyReturn&& other) noexcept : fPyObject(std::exchange(other.fPyObject, nullptr)) {}

TPyReturn& TPyReturn::operator=(TPyReturn&& other) noexcept {
  if (this != &other) {
    PyObject* old = fPyObject;
    fPyObject = std::exchange(other.fPyObject, nullptr);
    Py_XDECREF(old);
  }
  return *this;
}

TPyReturn::~TPyReturn() { Py_XDECREF(fPyObject); }

TPyReturn::operator void*() const { return TPyObjectProxy::Address(fPyObject); }

TPyReturn::operator PyObject*() const {
  // Null reads as None, and the caller receives a new reference of its own.
  PyObject* result = fPyObject ? fPyObject : Py_None;
  Py_INCREF(result);
  return result;
}
