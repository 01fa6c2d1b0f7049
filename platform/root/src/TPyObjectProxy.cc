#include "TPyObjectProxy.h"

#include <cinttypes>
#include <cstdio>
#include <functional>
#include <map>
#include <vector>

#include "PyOwned.h"
#include "TPyMethodProxy.h"

namespace {

/// The base type, made once; never released (proxies may outlive any module).
PyTypeObject* gProxyType = nullptr;

/// The Python class of each registered class, by name and by type. The
/// references are held for the life of the process, so a class looked up
/// twice is the same Python object.
struct ClassTypes {
  std::map<std::string, PyTypeObject*> byName;
  std::map<PyTypeObject*, const TClassTable::Entry*> byType;
};

ClassTypes& Classes() {
  static auto* classes = new ClassTypes();
  return *classes;
}

TPyObjectProxy* AsProxy(PyObject* self) { return reinterpret_cast<TPyObjectProxy*>(self); }

const char* ClassNameOf(const TPyObjectProxy* proxy) {
  return proxy->fClass ? proxy->fClass->name.c_str() : "<no class>";
}

/// Splits "KORA::Data" into {"KORA", "Data"}; a "::" inside template
/// arguments ("std::vector<KORA::Data>") does not split.
std::vector<std::string> SplitScopes(const std::string& name) {
  std::vector<std::string> parts(1);
  int depth = 0;
  for (std::size_t i = 0; i < name.size(); ++i) {
    const char c = name[i];
    if (c == '<') ++depth;
    if (c == '>') --depth;
    if (depth == 0 && c == ':' && i + 1 < name.size() && name[i + 1] == ':') {
      parts.emplace_back();
      ++i;
      continue;
    }
    parts.back() += c;
  }
  return parts;
}

// --- The methods and slots of the proxy type.

/// Calling a class: a new object made with the class's default constructor,
/// owned by the new proxy.
PyObject* ProxyNew(PyTypeObject* type, PyObject* args, PyObject* kwds) {
  const TClassTable::Entry* entry = TPyObjectProxy::ClassOf(type);
  if (!entry) {
    return PyErr_Format(PyExc_TypeError,
                        "cannot create '%s' instances: only a registered class can be called "
                        "(ROOT.KORA.<Class>()), or use ROOT.MakeNullPointer",
                        type->tp_name);
  }
  if ((args && PyTuple_GET_SIZE(args) != 0) || (kwds && PyDict_GET_SIZE(kwds) != 0)) {
    return PyErr_Format(PyExc_TypeError, "%s() takes no arguments", entry->name.c_str());
  }
  PyOwned self(type->tp_alloc(type, 0));  // zero-filled: a null, non-owning proxy
  if (!self) {
    return nullptr;
  }
  TPyObjectProxy* proxy = AsProxy(self.get());
  proxy->fClass = entry;
  try {
    proxy->fObject = entry->create();
  } catch (const std::bad_alloc&) {
    return PyErr_NoMemory();
  } catch (const std::exception& error) {
    return PyErr_Format(PyExc_RuntimeError, "constructing %s failed: %s", entry->name.c_str(),
                        error.what());
  } catch (...) {
    return PyErr_Format(PyExc_RuntimeError, "constructing %s failed", entry->name.c_str());
  }
  proxy->fIsOwner = kTRUE;
  proxy->fHandedOver = kFALSE;
  return self.release();
}

void ProxyDealloc(PyObject* self) {
  PyObject_GC_UnTrack(self);
  TPyObjectProxy* proxy = AsProxy(self);
  PyTypeObject* type = Py_TYPE(self);
  if (proxy->fIsOwner && proxy->fObject && proxy->fClass) {
    void* object = proxy->fObject;
    proxy->fObject = nullptr;
    proxy->fClass->destroy(object);
  }
  // The owner goes last: dropping it may delete the tree this proxy's object lies in.
  PyObject* owner = proxy->fOwner;
  proxy->fOwner = nullptr;
  type->tp_free(self);
  Py_DECREF(type);  // instances of heap types hold a reference to their type
  Py_XDECREF(owner);
}

int ProxyTraverse(PyObject* self, visitproc visit, void* arg) {
  Py_VISIT(Py_TYPE(self));
  Py_VISIT(AsProxy(self)->fOwner);
  return 0;
}

/// Breaks a cycle through a Python subclass's __dict__. A child that lets go
/// of its owner may outlive the tree, so it is made a null proxy first.
int ProxyClear(PyObject* self) {
  TPyObjectProxy* proxy = AsProxy(self);
  if (proxy->fOwner) {
    proxy->fObject = nullptr;
    Py_CLEAR(proxy->fOwner);
  }
  return 0;
}

/// PyROOT's form, "<ROOT.KORA::Data object at 0x...>", and for a proxy that
/// holds no object "<ROOT.KORA::Data object (null)>".
PyObject* ProxyRepr(PyObject* self) {
  const TPyObjectProxy* proxy = AsProxy(self);
  if (!proxy->fObject) {
    return PyUnicode_FromFormat("<ROOT.%s object (null)>", ClassNameOf(proxy));
  }
  char address[2 + 2 * sizeof(void*) + 1];
  std::snprintf(address, sizeof address, "0x%" PRIxPTR, reinterpret_cast<std::uintptr_t>(proxy->fObject));
  return PyUnicode_FromFormat("<ROOT.%s object at %s>", ClassNameOf(proxy), address);
}

int ProxyBool(PyObject* self) { return AsProxy(self)->fObject != nullptr; }

/// Equal when both hold the same address as the same class.
PyObject* ProxyRichCompare(PyObject* self, PyObject* other, int op) {
  if ((op != Py_EQ && op != Py_NE) || !TPyObjectProxy::Check(other)) {
    Py_RETURN_NOTIMPLEMENTED;
  }
  const TPyObjectProxy* left = AsProxy(self);
  const TPyObjectProxy* right = AsProxy(other);
  const bool equal = left->fObject == right->fObject && left->fClass == right->fClass;
  return PyBool_FromLong(op == Py_EQ ? equal : !equal);
}

Py_hash_t ProxyHash(PyObject* self) {
  const TPyObjectProxy* proxy = AsProxy(self);
  std::size_t hash = std::hash<const void*>()(proxy->fObject);
  hash ^= std::hash<const void*>()(proxy->fClass) + 0x9e3779b97f4a7c15ULL + (hash << 6) + (hash >> 2);
  const auto result = static_cast<Py_hash_t>(hash);
  return result == -1 ? -2 : result;  // -1 signals an error
}

PyObject* ProxyClassName(PyObject* self, PyObject* /*unused*/) {
  return PyUnicode_FromString(ClassNameOf(AsProxy(self)));
}

/// A copy or pickle would carry only the address, so default copying (a new
/// default-constructed object) would silently lose the content: refuse it.
PyObject* ProxyReduce(PyObject* self, PyObject* /*unused*/) {
  return PyErr_Format(PyExc_TypeError,
                      "a proxy of %s cannot be copied or pickled: it refers to a C++ object",
                      ClassNameOf(AsProxy(self)));
}

PyMethodDef gProxyMethods[] = {
    {"Class_Name", ProxyClassName, METH_NOARGS, "Class_Name() -> str: the qualified C++ class name"},
    {"__reduce__", ProxyReduce, METH_NOARGS, nullptr},
    {nullptr, nullptr, 0, nullptr}};

PyType_Slot gProxySlots[] = {
    {Py_tp_doc, const_cast<char*>("A proxy of a C++ object of a class registered with ROOT.")},
    {Py_tp_new, reinterpret_cast<void*>(ProxyNew)},
    {Py_tp_dealloc, reinterpret_cast<void*>(ProxyDealloc)},
    {Py_tp_traverse, reinterpret_cast<void*>(ProxyTraverse)},
    {Py_tp_clear, reinterpret_cast<void*>(ProxyClear)},
    {Py_tp_free, reinterpret_cast<void*>(PyObject_GC_Del)},
    {Py_tp_repr, reinterpret_cast<void*>(ProxyRepr)},
    {Py_tp_richcompare, reinterpret_cast<void*>(ProxyRichCompare)},
    {Py_tp_hash, reinterpret_cast<void*>(ProxyHash)},
    {Py_nb_bool, reinterpret_cast<void*>(ProxyBool)},
    {Py_tp_methods, gProxyMethods},
    {0, nullptr}};

PyType_Spec gProxySpec = {"ROOT.ObjectProxy", sizeof(TPyObjectProxy), 0,
                          Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE | Py_TPFLAGS_HAVE_GC, gProxySlots};

/// The Python bases of the class of `entry`: its own Python base type
/// (TClassTable::Entry::pythonBase) when it has one, then the classes of its
/// registered bases, leaving out a base that another of them derives from
/// (its methods come through that one), or else the base proxy type. A new
/// reference to a tuple, or null with a Python error set.
PyObject* ClassBases(const TClassTable::Entry& entry) {
  std::vector<const TClassTable::Entry*> bases;
  for (const std::type_info* base : entry.bases) {
    const TClassTable::Entry* registered = TClassTable::GetEntry(*base);
    if (registered && registered != &entry) {
      bases.push_back(registered);
    }
  }
  auto reached_through_another = [&bases](const TClassTable::Entry* candidate) {
    for (const TClassTable::Entry* other : bases) {
      for (const std::type_info* indirect : other->bases) {
        if (other != candidate && *indirect == *candidate->type) {
          return true;
        }
      }
    }
    return false;
  };
  PyOwned tuple(PyTuple_New(0));
  if (entry.pythonBase) {
    PyTypeObject* own_base = entry.pythonBase();
    tuple.reset(own_base ? PyTuple_Pack(1, reinterpret_cast<PyObject*>(own_base)) : nullptr);
    if (!tuple) {
      return nullptr;
    }
  }
  for (const TClassTable::Entry* base : bases) {
    if (reached_through_another(base)) {
      continue;
    }
    PyTypeObject* base_type = TPyObjectProxy::ClassType(base->name);
    if (!base_type) {
      return nullptr;
    }
    PyOwned one(PyTuple_Pack(1, reinterpret_cast<PyObject*>(base_type)));
    PyOwned joined(one ? PySequence_Concat(tuple.get(), one.get()) : nullptr);
    if (!joined) {
      return nullptr;
    }
    tuple = std::move(joined);
  }
  if (tuple && PyTuple_GET_SIZE(tuple.get()) == 0) {
    PyTypeObject* base = TPyObjectProxy::Type();
    return base ? PyTuple_Pack(1, reinterpret_cast<PyObject*>(base)) : nullptr;
  }
  return tuple.release();
}

/// Makes the Python class of `entry`: a subclass of the classes of its
/// bases (see ClassBases) named after the C++ scopes, so that "KORA::Data"
/// shows as ROOT.KORA.Data, holding a method proxy for each of its methods.
/// A new reference, or null with a Python error set.
PyObject* MakeClassType(const TClassTable::Entry& entry) {
  PyOwned bases(ClassBases(entry));
  if (!bases) {
    return nullptr;
  }
  const std::vector<std::string> scopes = SplitScopes(entry.name);
  std::string qualname;
  for (const std::string& scope : scopes) {
    qualname += (qualname.empty() ? "" : ".") + scope;
  }
  const std::string doc = "Proxy of the C++ class " + entry.name + ".";
  // __slots__ = (): instances carry no __dict__, only the proxy's fields.
  PyOwned namespace_dict(Py_BuildValue("{s:s,s:s,s:s,s:()}", "__module__", "ROOT", "__qualname__",
                                     qualname.c_str(), "__doc__", doc.c_str(), "__slots__"));
  if (!namespace_dict) {
    return nullptr;
  }
  for (const TMethod& method : entry.methods) {
    PyOwned descriptor(TPyMethodProxy::New(entry, method));
    if (!descriptor || PyDict_SetItemString(namespace_dict.get(), method.name, descriptor.get()) < 0) {
      return nullptr;
    }
  }
  return PyObject_CallFunction(reinterpret_cast<PyObject*>(&PyType_Type), "sOO", scopes.back().c_str(),
                               bases.get(), namespace_dict.get());
}

}  // namespace

PyTypeObject* TPyObjectProxy::Type() {
  if (!gProxyType) {
    gProxyType = reinterpret_cast<PyTypeObject*>(PyType_FromSpec(&gProxySpec));
  }
  return gProxyType;
}

PyTypeObject* TPyObjectProxy::ClassType(const std::string& classname) {
  ClassTypes& classes = Classes();
  const auto known = classes.byName.find(classname);
  if (known != classes.byName.end()) {
    return known->second;
  }
  const TClassTable::Entry* entry = TClassTable::GetEntry(classname);
  if (!entry) {
    PyErr_Format(PyExc_TypeError, "unknown class '%s': it is not registered in TClassTable",
                 classname.c_str());
    return nullptr;
  }
  PyOwned type(MakeClassType(*entry));
  if (!type) {
    return nullptr;
  }
  auto* class_type = reinterpret_cast<PyTypeObject*>(type.release());  // held by the table from here
  classes.byName.emplace(classname, class_type);
  classes.byType.emplace(class_type, entry);
  return class_type;
}

const TClassTable::Entry* TPyObjectProxy::ClassOf(PyTypeObject* type) {
  const ClassTypes& classes = Classes();
  PyObject* mro = type ? type->tp_mro : nullptr;
  if (!mro || !PyTuple_Check(mro)) {
    return nullptr;
  }
  for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(mro); ++i) {
    const auto found = classes.byType.find(reinterpret_cast<PyTypeObject*>(PyTuple_GET_ITEM(mro, i)));
    if (found != classes.byType.end()) {
      return found->second;
    }
  }
  return nullptr;
}

PyObject* TPyObjectProxy::New(void* address, const std::string& classname, Bool_t python_owns) {
  const TClassTable::Entry* entry = TClassTable::GetEntry(classname);
  if (!entry) {
    ClassType(classname);  // sets the error naming the class
    return nullptr;
  }
  return New(address, *entry, python_owns);
}

PyObject* TPyObjectProxy::New(void* address, const TClassTable::Entry& entry, Bool_t python_owns) {
  PyTypeObject* type = ClassType(entry.name);
  if (!type) {
    return nullptr;
  }
  PyObject* self = type->tp_alloc(type, 0);
  if (!self) {
    return nullptr;
  }
  TPyObjectProxy* proxy = AsProxy(self);
  proxy->fObject = address;
  proxy->fClass = Classes().byType.at(type);
  proxy->fIsOwner = python_owns;
  proxy->fOwner = nullptr;
  proxy->fHandedOver = kFALSE;
  return self;
}

PyObject* TPyObjectProxy::NewChild(void* address, const TClassTable::Entry& entry, PyObject* owner) {
  PyObject* self = New(address, entry, kFALSE);
  if (self) {
    Py_XINCREF(owner);
    AsProxy(self)->fOwner = owner;
  }
  return self;
}

PyObject* TPyObjectProxy::RootOwner(PyObject* pyobject) {
  if (!Check(pyobject)) {
    return nullptr;
  }
  TPyObjectProxy* proxy = AsProxy(pyobject);
  return proxy->fIsOwner ? pyobject : proxy->fOwner;
}

Bool_t TPyObjectProxy::Check(PyObject* pyobject) {
  // No proxy can exist before the base type does.
  return pyobject && gProxyType && PyObject_TypeCheck(pyobject, gProxyType);
}

void* TPyObjectProxy::Address(PyObject* pyobject) {
  return Check(pyobject) ? AsProxy(pyobject)->fObject : nullptr;
}

void* TPyObjectProxy::AddressAs(PyObject* pyobject, const std::type_info& type) {
  if (!Check(pyobject)) {
    return nullptr;
  }
  const TPyObjectProxy* proxy = AsProxy(pyobject);
  if (!proxy->fClass || !proxy->fClass->cast) {
    return nullptr;
  }
  return proxy->fClass->cast(proxy->fObject, type);
}

void TPyObjectProxy::HandOver(PyObject* pyobject) {
  if (!Check(pyobject)) {
    return;
  }
  TPyObjectProxy* proxy = AsProxy(pyobject);
  proxy->fHandedOver = proxy->fIsOwner && proxy->fObject && !proxy->fOwner;
}

void* TPyObjectProxy::Take(PyObject* pyobject, const std::type_info& type) {
  if (!Check(pyobject)) {
    return nullptr;
  }
  TPyObjectProxy* proxy = AsProxy(pyobject);
  if (!proxy->fHandedOver || !proxy->fIsOwner || !proxy->fObject || proxy->fOwner || !proxy->fClass ||
      !proxy->fClass->type || *proxy->fClass->type != type) {
    return nullptr;
  }
  void* object = proxy->fObject;
  proxy->fObject = nullptr;
  proxy->fIsOwner = kFALSE;
  proxy->fHandedOver = kFALSE;
  return object;
}
