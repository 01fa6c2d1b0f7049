// The Python module ROOT: the classes registered in TClassTable, reached by
// their C++ scopes (ROOT.KORA.Data for "KORA::Data"), null pointers, and
// gSystem.Load to load a library that registers more classes. A class or
// namespace not registered yet is looked up in the library map (TLibraryMap)
// read beside this module, and the library that provides it is loaded.
//
// The proxy type and the class types live in libRootCore (TPyObjectProxy);
// this module only exposes them.

#include "TPyObjectProxy.h"  // first: it includes Python.h

#include <dlfcn.h>

#include <filesystem>
#include <string>

#include "PyOwned.h"
#include "TClassTable.h"
#include "TLibraryMap.h"

namespace {

// --- Namespaces: attribute lookup resolves classes in TClassTable at the
// time of the lookup, so classes registered later (gSystem.Load) are found.

struct RootNamespace {
  PyObject_HEAD
  PyObject* fScope;  ///< the C++ scope as a str, e.g. "KORA"
};

PyTypeObject* gNamespaceType = nullptr;

/// Whether some registered class lies inside the C++ scope `scope`.
bool HasClassesIn(const std::string& scope) {
  const std::string prefix = scope + "::";
  for (const std::string& name : TClassTable::GetClassNames()) {
    if (name.compare(0, prefix.size(), prefix) == 0) {
      return true;
    }
  }
  return false;
}

/// A new reference to a namespace object for the C++ scope `scope`, or null
/// with a Python error set.
PyObject* NewNamespace(const std::string& scope) {
  PyOwned scope_name(PyUnicode_FromStringAndSize(scope.data(), static_cast<Py_ssize_t>(scope.size())));
  if (!scope_name) {
    return nullptr;
  }
  auto* self = PyObject_New(RootNamespace, gNamespaceType);
  if (!self) {
    return nullptr;
  }
  self->fScope = scope_name.release();
  return reinterpret_cast<PyObject*>(self);
}

/// The class `scope::name` (a new reference), or the nested namespace
/// `scope::name` when classes lie inside it; null with no error set when
/// there is neither. `scope` is empty for the global scope.
PyObject* LookUpScoped(const std::string& scope, const std::string& name) {
  const std::string qualified = scope.empty() ? name : scope + "::" + name;
  if (TClassTable::GetEntry(qualified)) {
    PyTypeObject* type = TPyObjectProxy::ClassType(qualified);
    Py_XINCREF(type);
    return reinterpret_cast<PyObject*>(type);
  }
  if (HasClassesIn(qualified)) {
    return NewNamespace(qualified);
  }
  return nullptr;
}

/// Loads the libraries that the library map gives for `name` (a class or a
/// namespace); true when one was loaded, false when none was, and false with
/// ImportError set when one could not be loaded.
bool LoadMapped(const std::string& name) {
  std::string error;
  const int loaded = TLibraryMap::Load(name, error);
  if (!error.empty()) {
    PyErr_Format(PyExc_ImportError, "cannot load the library of %s: %s", name.c_str(), error.c_str());
    return false;
  }
  return loaded > 0;
}

/// LookUpScoped, after loading from the library map what provides the scope
/// and the name when they are not registered yet: the first use of ROOT.KORA
/// loads libKoraCpp, as its map says.
PyObject* FindScoped(const std::string& scope, const std::string& name) {
  PyObject* found = LookUpScoped(scope, name);
  if (found || PyErr_Occurred()) {
    return found;
  }
  const std::string qualified = scope.empty() ? name : scope + "::" + name;
  bool loaded = !scope.empty() && LoadMapped(scope);
  if (PyErr_Occurred()) {
    return nullptr;
  }
  loaded = LoadMapped(qualified) || loaded;
  if (PyErr_Occurred() || !loaded) {
    return nullptr;
  }
  return LookUpScoped(scope, name);
}

void NamespaceDealloc(PyObject* self) {
  PyTypeObject* type = Py_TYPE(self);
  Py_XDECREF(reinterpret_cast<RootNamespace*>(self)->fScope);
  type->tp_free(self);
  Py_DECREF(type);
}

PyObject* NamespaceRepr(PyObject* self) {
  return PyUnicode_FromFormat("<ROOT namespace %U>", reinterpret_cast<RootNamespace*>(self)->fScope);
}

PyObject* NamespaceGetAttr(PyObject* self, PyObject* attribute) {
  PyObject* generic = PyObject_GenericGetAttr(self, attribute);
  if (generic || !PyErr_ExceptionMatches(PyExc_AttributeError)) {
    return generic;
  }
  PyErr_Clear();
  const char* name = PyUnicode_AsUTF8(attribute);
  const char* scope = PyUnicode_AsUTF8(reinterpret_cast<RootNamespace*>(self)->fScope);
  if (!name || !scope) {
    return nullptr;
  }
  PyObject* found = FindScoped(scope, name);
  if (!found && !PyErr_Occurred()) {
    PyErr_Format(PyExc_AttributeError,
                 "ROOT.%s has no class '%s': '%s::%s' is not registered in TClassTable "
                 "(load the library that provides it with ROOT.gSystem.Load)",
                 scope, name, scope, name);
  }
  return found;
}

/// dir(ROOT.KORA): the classes and nested namespaces registered so far.
PyObject* NamespaceDir(PyObject* self, PyObject* /*unused*/) {
  const char* scope = PyUnicode_AsUTF8(reinterpret_cast<RootNamespace*>(self)->fScope);
  if (!scope) {
    return nullptr;
  }
  LoadMapped(scope);
  if (PyErr_Occurred()) {
    return nullptr;
  }
  const std::string prefix = std::string(scope) + "::";
  PyOwned names(PySet_New(nullptr));
  if (!names) {
    return nullptr;
  }
  for (const std::string& qualified : TClassTable::GetClassNames()) {
    if (qualified.compare(0, prefix.size(), prefix) != 0) {
      continue;
    }
    const std::string rest = qualified.substr(prefix.size());
    PyOwned name(PyUnicode_FromString(rest.substr(0, rest.find("::")).c_str()));
    if (!name || PySet_Add(names.get(), name.get()) < 0) {
      return nullptr;
    }
  }
  return PySequence_List(names.get());
}

PyMethodDef gNamespaceMethods[] = {{"__dir__", NamespaceDir, METH_NOARGS, nullptr},
                                   {nullptr, nullptr, 0, nullptr}};

PyType_Slot gNamespaceSlots[] = {
    {Py_tp_doc, const_cast<char*>("A C++ namespace: its attributes are the classes registered in it.")},
    {Py_tp_dealloc, reinterpret_cast<void*>(NamespaceDealloc)},
    {Py_tp_repr, reinterpret_cast<void*>(NamespaceRepr)},
    {Py_tp_getattro, reinterpret_cast<void*>(NamespaceGetAttr)},
    {Py_tp_methods, gNamespaceMethods},
    {0, nullptr}};

PyType_Spec gNamespaceSpec = {"ROOT.Namespace", sizeof(RootNamespace), 0,
                              Py_TPFLAGS_DEFAULT | Py_TPFLAGS_DISALLOW_INSTANTIATION, gNamespaceSlots};

// --- gSystem.

PyTypeObject* gSystemType = nullptr;

/// gSystem.Load(library): dlopen with RTLD_NOW | RTLD_GLOBAL, so the classes
/// the library registers at load time become visible. A name without ".so"
/// is tried with it as well. 0 on success (also when already loaded), -1 on
/// failure, with the loader's reason on the standard error stream. The
/// library stays loaded for the life of the process.
PyObject* SystemLoad(PyObject* /*self*/, PyObject* library) {
  PyObject* encoded_raw = nullptr;
  if (!PyUnicode_FSConverter(library, &encoded_raw)) {
    return nullptr;
  }
  PyOwned encoded(encoded_raw);
  const std::string path = PyBytes_AS_STRING(encoded.get());
  if (path.empty()) {
    PySys_WriteStderr("Error in <TSystem::Load>: no library name given\n");
    return PyLong_FromLong(-1);
  }
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_GLOBAL);
  if (!handle) {
    const std::string reason = dlerror();
    const std::string base = path.substr(path.rfind('/') + 1);
    if (base.find(".so") == std::string::npos) {
      handle = dlopen((path + ".so").c_str(), RTLD_NOW | RTLD_GLOBAL);
    }
    if (!handle) {
      PySys_WriteStderr("Error in <TSystem::Load>: %.900s\n", reason.c_str());
      return PyLong_FromLong(-1);
    }
  }
  return PyLong_FromLong(0);
}

PyMethodDef gSystemMethods[] = {
    {"Load", SystemLoad, METH_O,
     "Load(library) -> int: load a shared library (a path or a name the loader finds); "
     "0 on success, -1 on failure"},
    {nullptr, nullptr, 0, nullptr}};

void SystemDealloc(PyObject* self) {
  PyTypeObject* type = Py_TYPE(self);
  type->tp_free(self);
  Py_DECREF(type);
}

PyType_Slot gSystemSlots[] = {{Py_tp_doc, const_cast<char*>("The operating system interface (gSystem).")},
                              {Py_tp_dealloc, reinterpret_cast<void*>(SystemDealloc)},
                              {Py_tp_methods, gSystemMethods},
                              {0, nullptr}};

PyType_Spec gSystemSpec = {"ROOT.TSystem", sizeof(PyObject), 0,
                           Py_TPFLAGS_DEFAULT | Py_TPFLAGS_DISALLOW_INSTANTIATION, gSystemSlots};

// --- Module functions.

/// MakeNullPointer(klass): a proxy of the class holding no object; `klass`
/// is a qualified class name or a class such as ROOT.KORA.Data.
PyObject* MakeNullPointer(PyObject* /*module*/, PyObject* klass) {
  std::string classname;
  const TClassTable::Entry* entry =
      PyType_Check(klass) ? TPyObjectProxy::ClassOf(reinterpret_cast<PyTypeObject*>(klass)) : nullptr;
  if (PyUnicode_Check(klass)) {
    const char* name = PyUnicode_AsUTF8(klass);
    if (!name) {
      return nullptr;
    }
    classname = name;
  } else if (entry) {
    classname = entry->name;
  } else {
    return PyErr_Format(PyExc_TypeError,
                        "MakeNullPointer() argument must be a class name or a ROOT class, not '%.200s'",
                        Py_TYPE(klass)->tp_name);
  }
  if (!TClassTable::GetEntry(classname) && !LoadMapped(classname) && PyErr_Occurred()) {
    return nullptr;
  }
  return TPyObjectProxy::New(nullptr, classname, false);
}

/// addressof(proxy): the address of the C++ object the proxy holds, as an
/// int (0 for a null proxy): two proxies of one object give the same.
PyObject* AddressOf(PyObject* /*module*/, PyObject* proxy) {
  if (!TPyObjectProxy::Check(proxy)) {
    return PyErr_Format(PyExc_TypeError, "addressof() argument must be a ROOT proxy, not '%.200s'",
                        Py_TYPE(proxy)->tp_name);
  }
  return PyLong_FromVoidPtr(TPyObjectProxy::Address(proxy));
}

/// Module attribute fallback: ROOT.<name> for a registered class or a C++
/// namespace holding registered classes; a namespace, once found, is kept
/// in the module.
PyObject* ModuleGetAttr(PyObject* module, PyObject* attribute) {
  const char* name = PyUnicode_AsUTF8(attribute);
  if (!name) {
    return nullptr;
  }
  PyOwned found(FindScoped("", name));
  if (!found) {
    if (!PyErr_Occurred()) {
      PyErr_Format(PyExc_AttributeError, "module 'ROOT' has no attribute '%s'", name);
    }
    return nullptr;
  }
  if (Py_IS_TYPE(found.get(), gNamespaceType) && PyObject_SetAttr(module, attribute, found.get()) < 0) {
    return nullptr;
  }
  return found.release();
}

PyMethodDef gModuleMethods[] = {
    {"MakeNullPointer", MakeNullPointer, METH_O,
     "MakeNullPointer(klass) -> proxy: a proxy of the class (a name such as \"KORA::Data\", or a class "
     "such as ROOT.KORA.Data) that holds no object"},
    {"addressof", AddressOf, METH_O,
     "addressof(proxy) -> int: the address of the C++ object that the proxy holds (0 for a null proxy)"},
    {"__getattr__", ModuleGetAttr, METH_O, nullptr},
    {nullptr, nullptr, 0, nullptr}};

PyModuleDef gModuleDef = {PyModuleDef_HEAD_INIT,
                          "ROOT",
                          "The ROOT-compatible core for Python: proxies of the C++ classes registered in "
                          "TClassTable (ROOT.KORA.Data() makes a new KORA::Data owned by Python) with their "
                          "classes' methods, MakeNullPointer, addressof, and gSystem.Load.",
                          -1,
                          gModuleMethods,
                          nullptr,
                          nullptr,
                          nullptr,
                          nullptr};

/// Reads the library maps of the directories where this module's libraries
/// lie: "../lib" beside the module (its RUNPATH, in the build tree and
/// installed alike) and the module's own directory. The module's path is the
/// one it was loaded from, made absolute here, at import, while the working
/// directory is still the one it was loaded from.
void ReadLibraryMaps() {
  Dl_info info;
  if (dladdr(reinterpret_cast<void*>(&ReadLibraryMaps), &info) == 0 || info.dli_fname == nullptr) {
    return;
  }
  std::error_code failure;
  const std::filesystem::path module = std::filesystem::absolute(info.dli_fname, failure);
  if (failure) {
    return;
  }
  const std::filesystem::path directory = module.parent_path();
  TLibraryMap::AddDirectory((directory / ".." / "lib").string());
  TLibraryMap::AddDirectory(directory.string());
}

/// Adds `value` (a new reference, or null after a failure) to `module` as
/// `name`; false with a Python error set on failure.
bool AddToModule(PyObject* module, const char* name, PyObject* value) {
  PyOwned held(value);
  return held && PyModule_AddObjectRef(module, name, held.get()) == 0;
}

}  // namespace

PyMODINIT_FUNC PyInit_ROOT() {
  PyTypeObject* proxy_type = TPyObjectProxy::Type();
  if (!proxy_type) {
    return nullptr;
  }
  // The helper types are made once per process and kept.
  if (!gNamespaceType) {
    gNamespaceType = reinterpret_cast<PyTypeObject*>(PyType_FromSpec(&gNamespaceSpec));
  }
  if (!gSystemType) {
    gSystemType = reinterpret_cast<PyTypeObject*>(PyType_FromSpec(&gSystemSpec));
  }
  if (!gNamespaceType || !gSystemType) {
    return nullptr;
  }
  PyOwned module(PyModule_Create(&gModuleDef));
  if (!module) {
    return nullptr;
  }
  ReadLibraryMaps();
  Py_INCREF(proxy_type);
  if (!AddToModule(module.get(), "ObjectProxy", reinterpret_cast<PyObject*>(proxy_type)) ||
      !AddToModule(module.get(), "KORA", NewNamespace("KORA")) ||
      !AddToModule(module.get(), "gSystem", PyObject_New(PyObject, gSystemType))) {
    return nullptr;
  }
  return module.release();
}
