#include "framework/converter/PyDictStringConverter.hh"  // first: it includes Python.h

#include "framework/api/Exception.hh"
#include "framework/python/PyRef.hh"

namespace KORA {
namespace {

/// The failure `message`; the Python error of the failed call, if any, is
/// cleared first, as the exception reports it.
Exceptions::Exception Failure(const char* message) {
  PyErr_Clear();
  return Exceptions::Exception(Exceptions::recoverable, message, "PyDictStringConverter::_convert");
}

}  // namespace

std::string* PyDictStringConverter::_convert(const PyObject* input) const {
  // The Python API takes no const object; nothing below changes the input.
  PyObject* dict = const_cast<PyObject*>(input);
  if (!PyDict_Check(dict)) {
    throw Failure("PyDict was NULL");
  }
  PyRef dumps;
  {
    PyRef json_module(PyImport_ImportModule("json"));
    if (!json_module) {
      throw Failure("Failed to import json");
    }
    dumps.reset(PyObject_GetAttrString(json_module.get(), "dumps"));
  }
  if (!dumps || !PyCallable_Check(dumps.get())) {
    throw Failure("Failed to get dumps function");
  }
  PyRef result(PyObject_CallFunction(dumps.get(), "O", dict));
  dumps.reset();
  if (!result || !PyUnicode_Check(result.get())) {
    throw Failure("Failed to extract string from dumps output");
  }
  const char* text = PyUnicode_AsUTF8(result.get());  // borrowed from result
  if (text == nullptr) {
    throw Failure("Failed to extract string from dumps output");
  }
  return new std::string(text);
}

}  // namespace KORA
