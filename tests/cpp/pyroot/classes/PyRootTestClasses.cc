// Test classes registered in TClassTable when this library is loaded, so the
// Python tests can create and free proxies and count the live objects.
#include "TClassTable.h"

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

const TClassRegistration<Counter> gCounterRegistration("PyRootTest::Counter");
const TClassRegistration<Nested::Thing> gThingRegistration("PyRootTest::Nested::Thing");

}  // namespace PyRootTest

/// The number of live PyRootTest::Counter objects (read through ctypes).
extern "C" int PyRootTest_LiveCounters() { return PyRootTest::Counter::live; }
