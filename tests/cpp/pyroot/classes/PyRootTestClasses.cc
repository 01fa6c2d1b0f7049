// Test classes registered in TClassTable when this library is loaded, so the
// Python tests can create and free proxies and count the live objects.
#include "TClassTable.h"
#include "TMatrixD.h"

namespace PyRootTest {

/// Counts its live instances.
struct Counter {
  static int live;
  Counter() { ++live; }
  Counter(const Counter&) = delete;
  Counter& operator=(const Counter&) = delete;
  ~Counter() { --live; }
};
int Counter::live = 0;

namespace Nested {
/// A class in a nested namespace.
struct Thing {};
}  // namespace Nested

/// Holds a 2 x 3 matrix (element (i, j) is 10 i + j) and counts its live instances: a
/// matrix inside another object's tree.
struct MatrixHolder {
  static int live;
  TMatrixD matrix{2, 3};
  MatrixHolder() {
    ++live;
    for (int row = 0; row < 2; ++row) {
      for (int col = 0; col < 3; ++col) {
        matrix(row, col) = 10.0 * row + col;
      }
    }
  }
  MatrixHolder(const MatrixHolder&) = delete;
  MatrixHolder& operator=(const MatrixHolder&) = delete;
  ~MatrixHolder() { --live; }
  const TMatrixD* GetMatrix() const { return &matrix; }
};
int MatrixHolder::live = 0;

const TClassRegistration<Counter> gCounterRegistration("PyRootTest::Counter");
const TClassRegistration<MatrixHolder> gMatrixHolderRegistration(
    "PyRootTest::MatrixHolder", {TMethod::Of<&MatrixHolder::GetMatrix>("GetMatrix")});
const TClassRegistration<Nested::Thing> gThingRegistration("PyRootTest::Nested::Thing");

}  // namespace PyRootTest

/// The number of live PyRootTest::Counter objects (read through ctypes).
extern "C" int PyRootTest_LiveCounters() { return PyRootTest::Counter::live; }

/// The number of live PyRootTest::MatrixHolder objects (read through ctypes).
extern "C" int PyRootTest_LiveMatrixHolders() { return PyRootTest::MatrixHolder::live; }
