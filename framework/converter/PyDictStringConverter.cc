#include "framework/converter/PyDictStringConverter.hh"  // first: it includes Python.h

#include <climits>

#include "framework/api/Exception.hh"
#include "framework/interfaces/JsonWrapper.hh"
#include "framework/python/PyRef.hh"

namespace KORA {
namespace {

/// The failure `message`; the Python error of the failed call, if any, is
/// cleared first, as the exception reports it.
Exceptions::Exception Failure(const char* message) {
  PyErr_Clear();
  return Exceptions::Exception(Exceptions::recoverable, message, "PyDictStringConverter::_convert");
}

/// Levels of recursion that dumps is given on top of the interpreter's
/// current limit: the deepest nesting the JSON reader accepts, and a few for
/// the json module's own calls.
constexpr int kDumpsHeadroom = JsonWrapper::kNestingLimit + 64;

/// Raises the interpreter's recursion limit by `levels` while it lives.
/// Python's json module counts each level of nesting against that limit, so
/// without it a dictionary nested as deep as the reader accepts fails in
/// dumps, and earlier the deeper the caller's own stack. Undone by taking the
/// same amount off again, so that raises of conversions that nest or overlap
/// (dumps may run Python code, which may switch threads) undo each other in
/// any order.
class RecursionHeadroom {
 public:
  explicit RecursionHeadroom(int levels)
      : _levels(Py_GetRecursionLimit() <= INT_MAX - levels ? levels : 0) {
    Py_SetRecursionLimit(Py_GetRecursionLimit() + _levels);
  }
  RecursionHeadroom(const RecursionHeadroom&) = delete;
  RecursionHeadroom& operator=(const RecursionHeadroom&) = delete;
  ~RecursionHeadroom() {
    const int limit = Py_GetRecursionLimit();
    if (limit > _levels) {
      Py_SetRecursionLimit(limit - _levels);
    }
  }

 private:
  const int _levels;
};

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
  PyRef result;
  {
    // A dictionary nested deeper than the headroom still fails here, as
    // dumps' RecursionError; one within it but past the reader's limit is
    // refused by the reader.
    const RecursionHeadroom headroom(kDumpsHeadroom);
    result.reset(PyObject_CallFunction(dumps.get(), "O", dict));
  }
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
