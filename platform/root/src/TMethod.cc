/*
 * Turns the results of C++ accessors into new Python references, and C++ types into readable
 * names. Plain values go straight to the matching CPython constructor. Objects are first looked up
 * in TClassTable, then wrapped in a proxy that either keeps an owner alive or owns a copy. A
 * failure is a null result with the Python error set, and the tuple builders pass it on by giving
 * up the whole tuple.
 */
#include "TPyObjectProxy.h"  // first: it includes Python.h

#include "TMethod.h"

#include <cxxabi.h>

#include <cstdlib>

#include "PyOwned.h"
#include "TClassTable.h"

std::string TMethod::Signature() const {
  const std::string method = std::string(name) == "__call__" ? "operator()" : name;
  return result() + " " + TMethodDetail::ClassName(*self) + "::" + method + "(" + parameters + ") const";
}

namespace TMethodDetail {

PyObject* FromLong(long long value) { return PyLong_FromLongLong(value); }

PyObject* FromUnsigned(unsigned long long value) { return PyLong_FromUnsignedLongLong(value); }

PyObject* FromBool(bool value) { return PyBool_FromLong(value); }

PyObject* FromDouble(double value) { return PyFloat_FromDouble(value); }

PyObject* FromString(const std::string& value) {
  // A byte that is not valid UTF-8 becomes a lone surrogate instead of an error: 0xFF gives
  // U+DCFF, which the same handler encodes back to 0xFF.
  return PyUnicode_DecodeUTF8(value.data(), static_cast<Py_ssize_t>(value.size()), "surrogateescape");
}

PyObject* FromNone() { Py_RETURN_NONE; }

PyObject* FromObject(const Object& object, PyObject* owner) {
  if (object.address == nullptr) {
    Py_RETURN_NONE;
  }
  // The object's own class when it is registered, so that a TObject* gives
  // the proxy of the track it is; else the class the accessor declares.
  if (const TClassTable::Entry* entry = TClassTable::GetEntry(*object.dynamicType)) {
    // `complete` belongs with the dynamic type and `address` with the declared one. Where a base
    // lies at an offset inside the object the two differ, so the pairs must not be mixed.
    return TPyObjectProxy::NewChild(const_cast<void*>(object.complete), *entry, owner);
  }
  if (const TClassTable::Entry* entry = TClassTable::GetEntry(*object.type)) {
    return TPyObjectProxy::NewChild(const_cast<void*>(object.address), *entry, owner);
  }
  return PyErr_Format(PyExc_TypeError, "no registered class for an object of %s (declared %s)",
                      ClassName(*object.dynamicType).c_str(), ClassName(*object.type).c_str());
}

PyObject* NewTuple(std::size_t size) { return PyTuple_New(static_cast<Py_ssize_t>(size)); }

bool SetItem(PyObject*& tuple, std::size_t index, PyObject* item) {
  // `tuple` is a reference to the caller's pointer: clearing it releases the items already stored
  // and leaves the caller with null, the Python error still set.
  if (item == nullptr) {
    Py_CLEAR(tuple);
    return false;
  }
  // The macro neither checks the index nor releases an earlier item, so the slot must exist and
  // still be empty.
  PyTuple_SET_ITEM(tuple, static_cast<Py_ssize_t>(index), item);  // steals `item`
  return true;
}

PyObject* FromObjects(const std::vector<Object>& objects, PyObject* owner) {
  PyObject* tuple = NewTuple(objects.size());
  // The condition tests `tuple` on each round because SetItem nulls it on failure. An empty vector
  // gives an empty tuple.
  for (std::size_t i = 0; tuple != nullptr && i < objects.size(); ++i) {
    SetItem(tuple, i, FromObject(objects[i], owner));
  }
  return tuple;
}

PyObject* FromCopy(void* copy, const std::type_info& type) {
  const TClassTable::Entry* entry = TClassTable::GetEntry(type);
  if (entry == nullptr) {
    return PyErr_Format(PyExc_TypeError, "no registered class for a result of %s", ClassName(type).c_str());
  }
  // kTRUE hands the copy to the proxy, which destroys it through the entry when Python drops the
  // proxy.
  return TPyObjectProxy::New(copy, *entry, kTRUE);
}

std::string ClassName(const std::type_info& type) {
  if (const TClassTable::Entry* entry = TClassTable::GetEntry(type)) {
    return entry->name;
  }
  int status = 0;
  // The demangled text comes from malloc, hence std::free as the deleter. If demangling fails, the
  // mangled name is returned.
  std::unique_ptr<char, void (*)(void*)> demangled(abi::__cxa_demangle(type.name(), nullptr, nullptr, &status),
                                                   std::free);
  return status == 0 && demangled ? std::string(demangled.get()) : std::string(type.name());
}

}  // namespace TMethodDetail
