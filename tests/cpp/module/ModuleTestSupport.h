#ifndef KORA_TESTS_CPP_MODULE_MODULETESTSUPPORT_H
#define KORA_TESTS_CPP_MODULE_MODULETESTSUPPORT_H

#include "framework/python/PyRef.hh"  // first: it includes Python.h

#include <gtest/gtest.h>

#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "support/PythonEvaluate.h"

#include "framework/interfaces/DataStructure/Data.hh"
#include "framework/interfaces/DataStructure/SciFiEvent.hh"

namespace ModuleTest {

/// Position, momentum, tracker and (for a helical track) charge of one track.
struct TrackSpec {
  double x, y, z;
  double px, py, pz;
  int tracker;
  int charge;
};

/// A new spill of type `type` with one recon event per entry of `events`; an
/// entry lists the event's helical tracks, then its straight tracks. A null
/// entry (no tracks list) gives a recon event without a SciFi event.
struct EventSpec {
  bool has_scifi = true;
  std::vector<TrackSpec> helical;
  std::vector<TrackSpec> straight;
};
std::unique_ptr<KORA::Data> MakeData(const std::string& type, const std::vector<EventSpec>& events);

/// The SciFi event of recon event `index` of `data` (borrowed).
KORA::SciFiEvent* ScifiEventOf(const KORA::Data& data, size_t index);

/// The JSON text of `data`'s spill.
std::string JsonTextOf(const KORA::Data& data);

using TestSupport::Evaluate;

/// Sends what is written to `stream` into a string while alive.
class StreamCapture {
 public:
  explicit StreamCapture(std::ostream& stream) : _stream(stream), _old(stream.rdbuf(_text.rdbuf())) {}
  ~StreamCapture() { _stream.rdbuf(_old); }
  std::string str() const { return _text.str(); }

 private:
  std::ostream& _stream;
  std::ostringstream _text;
  std::streambuf* _old;
};

/// Every test leaves no Python error behind.
class PythonTest : public ::testing::Test {
 protected:
  void TearDown() override {
    EXPECT_FALSE(PyErr_Occurred()) << "a Python error was left pending";
    PyErr_Clear();
  }
};

}  // namespace ModuleTest

#endif
