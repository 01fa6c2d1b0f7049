/*
 * Makes a registered C++ method callable from Python on a proxy. TPyMethodProxy::New builds one
 * descriptor per method, with the C++ signature as its docstring. Reading the attribute on an
 * instance binds the proxy through MethodGet, so MethodCall receives it as the first argument.
 * MethodCall then checks the arguments, converts the address to the method's own class and turns
 * C++ exceptions into Python errors.
 */
#include "TPyMethodProxy.h"

#include <new>
#include <stdexcept>
#include <string>

#include "PyOwned.h"
#include "TPyObjectProxy.h"

namespace {

// Made by the first New and shared by later ones; if making it fails it stays null and the next
// New tries again.
PyTypeObject* gMethodType = nullptr;

TPyMethodProxy* AsMethod(PyObject* self) { return reinterpret_cast<TPyMethodProxy*>(self); }

void MethodDealloc(PyObject* self) {
  // Read before tp_free, which releases the memory holding it. The instance's reference to its
  // heap type is dropped last.
  PyTypeObject* type = Py_TYPE(self);
  Py_XDECREF(AsMethod(self)->fDoc);
  type->tp_free(self);
  Py_DECREF(type);
}

PyObject* MethodRepr(PyObject* self) {
  const TPyMethodProxy* method = AsMethod(self);
  return PyUnicode_FromFormat("<ROOT method %s of %s>", method->fMethod.name, method->fClass->name.c_str());
}

/// Bound to a proxy as a Python function is: method(proxy, *args).
PyObject* MethodGet(PyObject* self, PyObject* object, PyObject* /*type*/) {
  // Looked up on the class, not on an instance: the descriptor itself is returned, and can be
  // called with the proxy as an explicit first argument.
  if (object == nullptr || object == Py_None) {
    Py_INCREF(self);
    return self;
  }
  return PyMethod_New(self, object);
}

PyObject* MethodCall(PyObject* self, PyObject* args, PyObject* kwds) {
  const TPyMethodProxy* method = AsMethod(self);
  const char* name = method->fMethod.name;
  // Counts the proxy too, so p.x(1) has `given` 2 and the message below reports 1.
  const Py_ssize_t given = PyTuple_GET_SIZE(args);
  // An unbound call can pass any object, so this check must precede the cast to TPyObjectProxy.
  if (given == 0 || !TPyObjectProxy::Check(PyTuple_GET_ITEM(args, 0))) {
    return PyErr_Format(PyExc_TypeError, "%s::%s() must be called on a proxy of %s",
                        method->fClass->name.c_str(), name, method->fClass->name.c_str());
  }
  if (kwds && PyDict_GET_SIZE(kwds) != 0) {
    return PyErr_Format(PyExc_TypeError, "%s() takes no keyword arguments", name);
  }
  if (!method->fMethod.takesArguments && given != 1) {
    return PyErr_Format(PyExc_TypeError, "%s() takes no arguments (%zd given)", name, given - 1);
  }
  PyObject* proxy_object = PyTuple_GET_ITEM(args, 0);
  const auto* proxy = reinterpret_cast<const TPyObjectProxy*>(proxy_object);
  // Tested before the conversion, so that a null pointer raises ReferenceError and a null from
  // AddressAs can be reported as a wrong class.
  if (proxy->fObject == nullptr) {
    return PyErr_Format(PyExc_ReferenceError, "%s() called on a null pointer of %s", name,
                        proxy->fClass ? proxy->fClass->name.c_str() : "<no class>");
  }
  // A base class may lie at another address within the object, so the pointer goes through the
  // cast of the object's own class.
  const void* object = TPyObjectProxy::AddressAs(proxy_object, *method->fMethod.self);
  if (object == nullptr) {
    return PyErr_Format(PyExc_TypeError, "%s::%s() called on an object of %s", method->fClass->name.c_str(),
                        name, proxy->fClass ? proxy->fClass->name.c_str() : "<no class>");
  }
  PyOwned rest(PyTuple_GetSlice(args, 1, given));
  if (!rest) {
    return nullptr;
  }
  // No C++ exception may pass into the interpreter's C code. bad_alloc comes first because it is
  // also a std::exception.
  try {
    // The root owner goes along so that proxies of objects inside this one can keep it alive. It
    // is null when the proxy neither owns its object nor has an owner.
    return method->fMethod.call(object, TPyObjectProxy::RootOwner(proxy_object), rest.get());
  } catch (const std::bad_alloc&) {
    return PyErr_NoMemory();
  } catch (const std::exception& error) {
    return PyErr_Format(PyExc_RuntimeError, "%s() failed: %s", name, error.what());
  } catch (...) {
    return PyErr_Format(PyExc_RuntimeError, "%s() failed", name);
  }
}

PyObject* MethodGetDoc(PyObject* self, void* /*closure*/) {
  PyObject* doc = AsMethod(self)->fDoc;
  Py_INCREF(doc);
  return doc;
}

PyObject* MethodGetName(PyObject* self, void* /*closure*/) {
  return PyUnicode_FromString(AsMethod(self)->fMethod.name);
}

// There are no setters, so both attributes are read-only.
PyGetSetDef gMethodGetSet[] = {{"__doc__", MethodGetDoc, nullptr, nullptr, nullptr},
                               {"__name__", MethodGetName, nullptr, nullptr, nullptr},
                               {nullptr, nullptr, nullptr, nullptr, nullptr}};

PyType_Slot gMethodSlots[] = {{Py_tp_dealloc, reinterpret_cast<void*>(MethodDealloc)},
                              {Py_tp_repr, reinterpret_cast<void*>(MethodRepr)},
                              {Py_tp_descr_get, reinterpret_cast<void*>(MethodGet)},
                              {Py_tp_call, reinterpret_cast<void*>(MethodCall)},
                              {Py_tp_getset, gMethodGetSet},
                              {0, nullptr}};

// Python code cannot instantiate the type, which would give an object whose fields New never
// filled.
PyType_Spec gMethodSpec = {"ROOT.MethodProxy", sizeof(TPyMethodProxy), 0,
                           Py_TPFLAGS_DEFAULT | Py_TPFLAGS_DISALLOW_INSTANTIATION, gMethodSlots};

}  // namespace

PyObject* TPyMethodProxy::New(const TClassTable::Entry& entry, const TMethod& method) {
  if (!gMethodType) {
    gMethodType = reinterpret_cast<PyTypeObject*>(PyType_FromSpec(&gMethodSpec));  // kept for the process
    if (!gMethodType) {
      return nullptr;
    }
  }
  std::string doc;
  try {
    doc = method.Signature();
  } catch (const std::bad_alloc&) {
    return PyErr_NoMemory();
  }
  // Made before the object: PyObject_New leaves the fields unset, and MethodDealloc would read
  // fDoc if a later step failed.
  PyOwned doc_text(PyUnicode_FromStringAndSize(doc.data(), static_cast<Py_ssize_t>(doc.size())));
  if (!doc_text) {
    return nullptr;
  }
  auto* self = PyObject_New(TPyMethodProxy, gMethodType);
  if (!self) {
    return nullptr;
  }
  // Only the entry's address is kept, so the entry must outlive this object; the method is copied.
  self->fClass = &entry;
  self->fMethod = method;
  self->fDoc = doc_text.release();
  return reinterpret_cast<PyObject*>(self);
}
