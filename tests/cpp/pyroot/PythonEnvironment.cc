// Starts the embedded interpreter once for all tests of this executable and
// registers the counting test class.
#include "PyRootFixture.h"

#include "TClassTable.h"

namespace {

const TClassRegistration<Counted> gCountedRegistration(Counted::kName);

class PythonEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    if (!Py_IsInitialized()) {
      Py_Initialize();
      fStarted = true;
    }
    // The module ROOT, as built beside the libraries, for the tests that
    // make proxies from Python.
    const std::string path = std::string(KORA_BINARY_DIR) + "/python";
    PyObject* sys_path = PySys_GetObject("path");  // borrowed
    PyRef entry(PyUnicode_FromString(path.c_str()));
    ASSERT_TRUE(sys_path && entry && PyList_Insert(sys_path, 0, entry.get()) == 0);
  }
  void TearDown() override {
    if (fStarted) {
      Py_FinalizeEx();
    }
  }

 private:
  bool fStarted = false;
};

[[maybe_unused]] ::testing::Environment* const gPython =
    ::testing::AddGlobalTestEnvironment(new PythonEnvironment);

}  // namespace
