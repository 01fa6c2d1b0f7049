/*
 * Forwards to TPyObjectProxy to test, make and unwrap proxies by class name and untyped address.
 */
#include "TPyObjectProxy.h"  // first: it includes Python.h
#include "TPython.h"

Bool_t TPython::ObjectProxy_Check(PyObject* pyobject) { return TPyObjectProxy::Check(pyobject); }

PyObject* TPython::ObjectProxy_FromVoidPtr(void* addr, const char* classname, Bool_t python_owns) {
  // The call below makes a std::string of the name, which must not be done from null.
  if (!classname) {
    PyErr_SetString(PyExc_TypeError, "ObjectProxy_FromVoidPtr: no class name given");
    return nullptr;
  }
  return TPyObjectProxy::New(addr, classname, python_owns);
}

void* TPython::ObjectProxy_AsVoidPtr(PyObject* pyobject) { return TPyObjectProxy::Address(pyobject); }
