#ifndef KORA_TESTS_CPP_PYROOT_PYROOTFIXTURE_HH
#define KORA_TESTS_CPP_PYROOT_PYROOTFIXTURE_HH

#include "framework/python/PyRef.hh"  // first: it includes Python.h

#include <gtest/gtest.h>

#include <string>

#include "support/PythonEvaluate.h"

/// A class registered as "PyRootTest::Counted" by these tests: it counts its
/// constructions and destructions, so ownership faults show up as counts.
struct Counted {
  static inline int constructed = 0;
  static inline int destroyed = 0;
  static constexpr const char* kName = "PyRootTest::Counted";

  int payload = 7;
  Counted() { ++constructed; }
  Counted(const Counted&) = delete;
  Counted& operator=(const Counted&) = delete;
  ~Counted() { ++destroyed; }
};

/// Resets the counts before each test; Python itself is started once for the
/// whole executable (PythonEnvironment.cc).
class PyRootTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(Py_IsInitialized());
    Counted::constructed = 0;
    Counted::destroyed = 0;
  }
  void TearDown() override {
    EXPECT_FALSE(PyErr_Occurred()) << "a Python error was left pending";
    PyErr_Clear();
  }

  /// Evaluates the Python expression `code` with the names `name` = `value`
  /// bound; a new reference, or null on failure (the error is printed).
  static PyRef Evaluate(const std::string& code, const char* name = nullptr, PyObject* value = nullptr) {
    return TestSupport::Evaluate(code, name, value);
  }
};

#endif
