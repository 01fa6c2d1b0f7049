#ifndef KORA_FRAMEWORK_API_PYWRAPMAPBASE_HH
#define KORA_FRAMEWORK_API_PYWRAPMAPBASE_HH

#ifndef PY_SSIZE_T_CLEAN
#define PY_SSIZE_T_CLEAN
#endif
#include <Python.h>
#include <structmember.h>

#include <cstddef>
#include <exception>
#include <string>
#include <string_view>

#include "framework/api/Exception.hh"

namespace KORA {

/// Sets the Python error for the C++ exception being handled, replacing any
/// Python error still pending: ValueError with what() for a std::exception
/// (the whole message of an Exceptions::Exception, a NUL in it included),
/// SystemError `unknown_message` for anything else. Call only inside a catch
/// block. Returns null. Every Python face of the module (the map type, the
/// extension KORA._converter) reports C++ exceptions through this.
inline PyObject* SetErrorFromCurrentException(const char* unknown_message) {
  try {
    throw;
  } catch (const std::exception& exc) {
    // By its size, not as a C string: that would end at a NUL. Bytes that
    // are no UTF-8 are kept as escapes rather than lose the message.
    const auto* kora_exc = dynamic_cast<const Exceptions::Exception*>(&exc);
    const char* const what = exc.what();
    const std::string_view message = kora_exc != nullptr ? std::string_view(kora_exc->GetMessage())
                                     : what != nullptr   ? std::string_view(what)
                                                         : std::string_view();
    PyErr_Clear();
    PyObject* const text = PyUnicode_DecodeUTF8(message.data(), static_cast<Py_ssize_t>(message.size()),
                                                "backslashreplace");
    if (text == nullptr) return nullptr;  // no memory: that error stands
    PyErr_SetObject(PyExc_ValueError, text);
    Py_DECREF(text);
  } catch (...) {
    PyErr_SetString(PyExc_SystemError, unknown_message);
  }
  return nullptr;
}

/// The Python face of a map module `T`: a Python type whose instances each
/// own one `T`, with the methods birth, process and death and the member
/// can_convert, and the module that publishes the type.
///
/// Every operation is static; every static object exists once per `T`. No C++
/// exception leaves any of them into the interpreter.
template <class T>
class PyWrapMapBase {
 public:
  /// The instance record of the Python type.
  struct PyWrappedMap {
    PyObject_HEAD
    T* map;                 ///< owned; null until the instance is initialised
    PyObject* can_convert;  ///< owned reference; null until initialised, then True
  };

  /// Makes the module "_<class_name>" holding the type "<class_name>" (named
  /// "_<class_name>.<class_name>"). Each non-empty docstring replaces its
  /// default. Returns a new reference to the module, or null with the Python
  /// error set when the type cannot be readied or the module made.
  static PyObject* PyWrapMapBaseModInit(std::string class_name, std::string class_docstring,
                                        std::string birth_docstring, std::string death_docstring,
                                        std::string process_docstring);

  /// Allocates an instance with no map (the arguments are ignored).
  static PyObject* _new(PyTypeObject* type, PyObject* args, PyObject* kwds);
  /// Gives the instance a new `T` and sets can_convert to True, unless each is
  /// there already (the arguments are ignored). 0, or -1 with a Python error.
  static int _init(PyWrappedMap* self, PyObject* args, PyObject* kwds);
  /// Destroys the map, drops can_convert and frees the instance.
  static void _dealloc(PyWrappedMap* self);

  /// birth(datacards): runs the map's birth; None, or null with ValueError /
  /// SystemError / the parser's error set.
  static PyObject* birth(PyObject* self, PyObject* args, PyObject* kwds);
  /// death(): runs the map's death (any arguments are ignored); None, or null
  /// with ValueError / SystemError set.
  static PyObject* death(PyObject* self, PyObject* args, PyObject* kwds);
  /// process(data): a new reference to the proxy of the processed spill, or
  /// null with ValueError / SystemError / the parser's error set.
  static PyObject* process(PyObject* self, PyObject* args, PyObject* kwds);

 private:
  /// The initialised map of `self`, or null with ValueError set.
  static T* MapOf(PyObject* self);
  /// The type object as set up at load time (names and docs come later).
  static PyTypeObject MakeClassType();

  static std::string _class_name;
  static std::string _module_name;
  static std::string _path_name;
  static std::string _class_docstring;
  static std::string _birth_docstring;
  static std::string _death_docstring;
  static std::string _process_docstring;
  static PyMethodDef _methods[4];
  static PyMemberDef _members[2];
  static PyMethodDef _module_methods[1];
  static PyModuleDef _module_def;
  static PyTypeObject _class_type;
};

template <class T>
std::string PyWrapMapBase<T>::_class_name;
template <class T>
std::string PyWrapMapBase<T>::_module_name;
template <class T>
std::string PyWrapMapBase<T>::_path_name;
template <class T>
std::string PyWrapMapBase<T>::_class_docstring =
    std::string("Class for processing the KORA data.\n\n") + "  def __init__(self)\n" +
    "    Initialise the class\n";
template <class T>
std::string PyWrapMapBase<T>::_birth_docstring =
    std::string("Initialise the mapper based on datacards\n\n") +
    " - datacards: string representation of the control variables\n";
template <class T>
std::string PyWrapMapBase<T>::_death_docstring = "Deinitialise the mapper ready for the next run\n";
template <class T>
std::string PyWrapMapBase<T>::_process_docstring =
    std::string("Process the data\n\n") +
    " - data: a KORA::Data event, either in json, string or KORA\n" + " native representation.\n";

// The documentation pointers are set by PyWrapMapBaseModInit, once every
// docstring has its final text.
template <class T>
PyMethodDef PyWrapMapBase<T>::_methods[4] = {
    {"birth", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(PyWrapMapBase<T>::birth)),
     METH_VARARGS | METH_KEYWORDS, nullptr},
    {"death", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(PyWrapMapBase<T>::death)),
     METH_VARARGS | METH_KEYWORDS, nullptr},
    {"process",
     reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(PyWrapMapBase<T>::process)),
     METH_VARARGS | METH_KEYWORDS, nullptr},
    {nullptr, nullptr, 0, nullptr}};

template <class T>
PyMemberDef PyWrapMapBase<T>::_members[2] = {
    {const_cast<char*>("can_convert"), T_OBJECT_EX, offsetof(PyWrappedMap, can_convert), 0,
     const_cast<char*>("Returns true if the module can do conversions, else false (or non-existent)")},
    {nullptr, 0, 0, 0, nullptr}};

template <class T>
PyMethodDef PyWrapMapBase<T>::_module_methods[1] = {{nullptr, nullptr, 0, nullptr}};

template <class T>
PyModuleDef PyWrapMapBase<T>::_module_def = {
    PyModuleDef_HEAD_INIT, nullptr, "Please import the class directly from the KORA module.", -1,
    PyWrapMapBase<T>::_module_methods, nullptr, nullptr, nullptr, nullptr};

template <class T>
PyTypeObject PyWrapMapBase<T>::_class_type = PyWrapMapBase<T>::MakeClassType();

template <class T>
PyTypeObject PyWrapMapBase<T>::MakeClassType() {
  PyTypeObject type{};  // every field not set here is filled by PyType_Ready
  Py_SET_REFCNT(reinterpret_cast<PyObject*>(&type), 1);  // a static type is never freed
  type.tp_basicsize = sizeof(PyWrappedMap);
  type.tp_itemsize = 0;
  type.tp_dealloc = reinterpret_cast<destructor>(_dealloc);
  type.tp_flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE;
  type.tp_methods = _methods;
  type.tp_members = _members;
  type.tp_init = reinterpret_cast<initproc>(_init);
  type.tp_new = _new;
  return type;
}

template <class T>
PyObject* PyWrapMapBase<T>::PyWrapMapBaseModInit(std::string class_name,
                                                 std::string class_docstring,
                                                 std::string birth_docstring,
                                                 std::string death_docstring,
                                                 std::string process_docstring) {
  if (!class_docstring.empty()) _class_docstring = class_docstring;
  if (!birth_docstring.empty()) _birth_docstring = birth_docstring;
  if (!death_docstring.empty()) _death_docstring = death_docstring;
  if (!process_docstring.empty()) _process_docstring = process_docstring;
  _methods[0].ml_doc = _birth_docstring.c_str();
  _methods[1].ml_doc = _death_docstring.c_str();
  _methods[2].ml_doc = _process_docstring.c_str();
  _class_type.tp_doc = _class_docstring.c_str();

  _class_name = class_name;
  _module_name = "_" + class_name;
  _path_name = "_" + class_name + "." + class_name;
  _class_type.tp_name = _path_name.c_str();
  _module_def.m_name = _module_name.c_str();

  if (PyType_Ready(&_class_type) < 0) {
    return nullptr;
  }
  PyObject* module = PyModule_Create(&_module_def);
  if (module == nullptr) {
    return nullptr;
  }
  Py_INCREF(&_class_type);
  if (PyModule_AddObject(module, _class_name.c_str(), reinterpret_cast<PyObject*>(&_class_type)) < 0) {
    // Only a successful PyModule_AddObject takes the reference over.
    Py_DECREF(&_class_type);
    Py_DECREF(module);
    return nullptr;
  }
  return module;
}

template <class T>
PyObject* PyWrapMapBase<T>::_new(PyTypeObject* type, PyObject* /*args*/, PyObject* /*kwds*/) {
  auto* self = reinterpret_cast<PyWrappedMap*>(type->tp_alloc(type, 0));
  if (self == nullptr) {
    return nullptr;
  }
  self->map = nullptr;  // can_convert is null already: the allocator clears the record
  return reinterpret_cast<PyObject*>(self);
}

template <class T>
int PyWrapMapBase<T>::_init(PyWrappedMap* self, PyObject* /*args*/, PyObject* /*kwds*/) {
  if (self->map == nullptr) {
    try {
      self->map = new T();
    } catch (...) {
      SetErrorFromCurrentException("Caught an unknown error during __init__");
      return -1;
    }
  }
  if (self->can_convert == nullptr) {
    Py_INCREF(Py_True);
    self->can_convert = Py_True;
  }
  return 0;
}

template <class T>
void PyWrapMapBase<T>::_dealloc(PyWrappedMap* self) {
  delete self->map;
  self->map = nullptr;
  Py_CLEAR(self->can_convert);
  Py_TYPE(self)->tp_free(reinterpret_cast<PyObject*>(self));
}

template <class T>
T* PyWrapMapBase<T>::MapOf(PyObject* self) {
  T* map = reinterpret_cast<PyWrappedMap*>(self)->map;
  if (map == nullptr) {
    PyErr_SetString(PyExc_ValueError, "self was not initialised properly");
  }
  return map;
}

template <class T>
PyObject* PyWrapMapBase<T>::birth(PyObject* self, PyObject* args, PyObject* kwds) {
  T* map = MapOf(self);
  if (map == nullptr) {
    return nullptr;
  }
  static const char* keywords[] = {"datacards", nullptr};
  const char* datacards = nullptr;  // borrowed from args
  if (!PyArg_ParseTupleAndKeywords(args, kwds, "s|", const_cast<char**>(keywords), &datacards)) {
    return nullptr;
  }
  try {
    map->birth(std::string(datacards));
  } catch (...) {
    return SetErrorFromCurrentException("Caught an unknown error during birth");
  }
  Py_RETURN_NONE;
}

template <class T>
PyObject* PyWrapMapBase<T>::death(PyObject* self, PyObject* /*args*/, PyObject* /*kwds*/) {
  T* map = MapOf(self);
  if (map == nullptr) {
    return nullptr;
  }
  try {
    map->death();
  } catch (...) {
    // The same text as birth's, as the pipeline has always reported it.
    return SetErrorFromCurrentException("Caught an unknown error during birth");
  }
  Py_RETURN_NONE;
}

template <class T>
PyObject* PyWrapMapBase<T>::process(PyObject* self, PyObject* args, PyObject* kwds) {
  T* map = MapOf(self);
  if (map == nullptr) {
    return nullptr;
  }
  static const char* keywords[] = {"data", nullptr};
  PyObject* data = nullptr;  // borrowed from args
  if (!PyArg_ParseTupleAndKeywords(args, kwds, "O|", const_cast<char**>(keywords), &data)) {
    return nullptr;
  }
  try {
    return map->process_pyobj(data);
  } catch (...) {
    return SetErrorFromCurrentException("Caught an unknown error during process");
  }
}

}  // namespace KORA

#endif
