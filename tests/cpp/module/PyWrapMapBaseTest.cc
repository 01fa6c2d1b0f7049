// The Python type of a map module, instantiated for a map whose operations
// throw, to see how each C++ failure reaches Python.
#include "ModuleTestSupport.h"  // first: it includes Python.h

#include <stdexcept>

#include "framework/api/Exception.hh"
#include "framework/api/MapBase.hh"
#include "framework/api/PyWrapMapBase.hh"

namespace {

using KORA::Data;

/// Every operation throws: birth a std::exception, death and process
/// something else.
class ThrowingMap : public KORA::MapBase<Data> {
 public:
  ThrowingMap() : MapBase<Data>("ThrowingMap") {}
  // Replaces the whole entry point, so none of the base class's own error handling runs and the
  // Python wrapper itself has to catch the int.
  PyObject* process_pyobj(PyObject*) const override { throw 42; }

 protected:
  void _birth(const std::string& datacards) override {
    if (datacards == "nul") {
      throw KORA::Exceptions::Exception(KORA::Exceptions::recoverable, std::string("bad\0cards", 9), "birth");
    }
    if (datacards == "latin-1") throw std::invalid_argument("bad caf\xe9");
    throw std::invalid_argument("bad cards " + datacards);
  }
  void _death() override { throw 7; }
  void _process(Data*) const override {}
};

using Wrapper = KORA::PyWrapMapBase<ThrowingMap>;

// Shares one module among its tests, while RaisedBy makes a new map instance for each expression.
class PyWrapMapBaseTest : public ModuleTest::PythonTest {
 protected:
  void SetUp() override {
    // A function-local static is initialised on the first SetUp only, so later tests get the same
    // module instead of initialising the type again. The pointer is kept until the process ends.
    static PyObject* const module =
        Wrapper::PyWrapMapBaseModInit("ThrowingMap", "class doc", "", "death doc", "");
    ASSERT_NE(module, nullptr);
    _module = module;
  }

  static PyObject* _module;  // the module made once for the executable
};

PyObject* PyWrapMapBaseTest::_module = nullptr;

/// The Python error raised by `code` (with `m` a new instance), cleared.
std::string RaisedBy(PyObject* module, const std::string& code) {
  PyRef type(PyObject_GetAttrString(module, "ThrowingMap"));
  PyRef instance(PyObject_CallNoArgs(type.get()));
  PyRef globals(PyDict_New());
  PyDict_SetItemString(globals.get(), "__builtins__", PyEval_GetBuiltins());
  PyDict_SetItemString(globals.get(), "m", instance.get());
  PyRef result(PyRun_String(code.c_str(), Py_eval_input, globals.get(), globals.get()));
  if (result) {
    return "";
  }
  PyObject *kind, *value, *traceback;
  PyErr_Fetch(&kind, &value, &traceback);
  PyRef owned_kind(kind), owned_value(value), owned_traceback(traceback);
  PyRef text(PyObject_Str(value));
  Py_ssize_t size = 0;
  const char* utf8 = PyUnicode_AsUTF8AndSize(text.get(), &size);
  return std::string(reinterpret_cast<PyTypeObject*>(kind)->tp_name) + ": " +
         std::string(utf8, static_cast<std::size_t>(size));
}

TEST_F(PyWrapMapBaseTest, CppExceptionsBecomePythonErrors) {
  EXPECT_EQ(RaisedBy(_module, "m.birth('x')"), "ValueError: bad cards x");
  EXPECT_EQ(RaisedBy(_module, "m.death()"), "SystemError: Caught an unknown error during birth");
  EXPECT_EQ(RaisedBy(_module, "m.process({})"), "SystemError: Caught an unknown error during process");
  // Only the start is compared, so the wording after the kind is left open. Had the 3 reached
  // _birth, the kind would be ValueError.
  EXPECT_EQ(RaisedBy(_module, "m.birth(datacards=3)").rfind("TypeError: ", 0), 0u);
}

// The message reaches Python whole: by its size, not up to a NUL, and with
// bytes that are no UTF-8 kept as escapes.
TEST_F(PyWrapMapBaseTest, TheWholeMessageReachesPython) {
  EXPECT_EQ(RaisedBy(_module, "m.birth('nul')"), std::string("ValueError: bad\0cards", 21));
  EXPECT_EQ(RaisedBy(_module, "m.birth('latin-1')"), "ValueError: bad caf\\xe9");
}

TEST_F(PyWrapMapBaseTest, GivenDocstringsReplaceTheDefaultsAndNamesFollowTheClass) {
  PyRef doc = ModuleTest::Evaluate(
      "(m.__name__, m.__doc__, m.ThrowingMap.__name__, m.ThrowingMap.__module__, m.ThrowingMap.__doc__,"
      " m.ThrowingMap.birth.__doc__, m.ThrowingMap.death.__doc__)",
      "m", _module);
  ASSERT_TRUE(doc);
  // The module is named after the class with an underscore in front: ThrowingMap lives in
  // _ThrowingMap.
  PyRef expected = ModuleTest::Evaluate(
      "('_ThrowingMap', 'Please import the class directly from the KORA module.', 'ThrowingMap',"
      " '_ThrowingMap', 'class doc', 'Initialise the mapper based on datacards\\n\\n'"
      " ' - datacards: string representation of the control variables\\n', 'death doc')");
  ASSERT_TRUE(expected);
  // The comparison gives 1 for equal, 0 for different and -1 for an error, so testing for 1
  // rejects both of the others.
  EXPECT_EQ(PyObject_RichCompareBool(doc.get(), expected.get(), Py_EQ), 1);
}

}  // namespace
