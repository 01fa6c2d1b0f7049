/*
 * Runs a Python expression in a fresh globals dictionary, so bound names do not carry over between
 * calls; both failure paths print the error and return null. The caller must hold the GIL.
 */
#include "support/PythonEvaluate.h"  // first: it includes Python.h

namespace TestSupport {

PyRef Evaluate(const std::string& code, const char* name, PyObject* value) {
  PyRef globals(PyDict_New());
  if (!globals || PyDict_SetItemString(globals.get(), "__builtins__", PyEval_GetBuiltins()) < 0 ||
      (name && PyDict_SetItemString(globals.get(), name, value) < 0)) {
    PyErr_Print();
    return PyRef();
  }
  PyRef result(PyRun_String(code.c_str(), Py_eval_input, globals.get(), globals.get()));
  if (!result) {
    PyErr_Print();
  }
  return result;
}

}  // namespace TestSupport
