// Starts the embedded interpreter once for all tests of this executable, with
// the built Python modules (ROOT) importable, and builds the test spills.
#include "ModuleTestSupport.h"  // first: it includes Python.h

#include <json/value.h>

#include "framework/converter/ConverterFactory.hh"
#include "framework/interfaces/DataStructure/ReconEvent.hh"
#include "framework/interfaces/DataStructure/SciFiHelicalPRTrack.hh"
#include "framework/interfaces/DataStructure/SciFiStraightPRTrack.hh"
#include "framework/interfaces/DataStructure/Spill.hh"
#include "framework/interfaces/JsonWrapper.hh"

namespace ModuleTest {
namespace {

class PythonEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    // The interpreter must be running before any Python object is made, the path entry below
    // included.
    Py_Initialize();
    const std::string path = std::string(KORA_BINARY_DIR) + "/python";
    // A borrowed reference must not be released, hence the raw pointer. The new entry is owned by
    // a PyRef, and PyList_Insert takes its own reference. Index 0 puts the built modules ahead of
    // other copies on the path.
    PyObject* sys_path = PySys_GetObject("path");  // borrowed
    PyRef entry(PyUnicode_FromString(path.c_str()));
    ASSERT_TRUE(sys_path && entry && PyList_Insert(sys_path, 0, entry.get()) == 0);
  }
  void TearDown() override { Py_FinalizeEx(); }
};

// Initialising this variable registers the environment before main runs. GoogleTest then owns the
// object, so it must not be deleted here.
[[maybe_unused]] ::testing::Environment* const gPython =
    ::testing::AddGlobalTestEnvironment(new PythonEnvironment);

// The charge is left out because only the helical track is given one, in MakeData; for a straight
// track the spec's charge has no effect.
template <class Track>
Track* NewTrack(const TrackSpec& spec) {
  auto* track = new Track();
  track->set_tracker(spec.tracker);
  track->set_position(KORA::ThreeVector(spec.x, spec.y, spec.z));
  track->set_momentum(KORA::ThreeVector(spec.px, spec.py, spec.pz));
  return track;
}

}  // namespace

// An empty `events` still gives a list, empty but not null. The run number is fixed at 7, which
// the error recovery test relies on.
std::unique_ptr<KORA::Data> MakeData(const std::string& type, const std::vector<EventSpec>& events) {
  auto spill = std::make_unique<KORA::Spill>();
  spill->SetDaqEventType(type);
  spill->SetRunNumber(7);
  spill->SetReconEvents(new std::vector<KORA::ReconEvent*>());
  for (const EventSpec& spec : events) {
    auto* recon = new KORA::ReconEvent();
    spill->GetReconEvents()->push_back(recon);
    if (!spec.has_scifi) {
      continue;
    }
    auto* scifi = new KORA::SciFiEvent();
    recon->SetSciFiEvent(scifi);
    for (const TrackSpec& track : spec.helical) {
      KORA::SciFiHelicalPRTrack* helical = NewTrack<KORA::SciFiHelicalPRTrack>(track);
      helical->set_charge(track.charge);
      scifi->add_helical_track(helical);
    }
    for (const TrackSpec& track : spec.straight) {
      scifi->add_straight_track(NewTrack<KORA::SciFiStraightPRTrack>(track));
    }
  }
  auto data = std::make_unique<KORA::Data>();
  data->SetSpill(spill.release());
  return data;
}

// The result still belongs to `data` and is null for an event built without SciFi. An index past
// the end throws std::out_of_range.
KORA::SciFiEvent* ScifiEventOf(const KORA::Data& data, size_t index) {
  return data.GetSpill()->GetReconEvents()->at(index)->GetSciFiEvent();
}

std::string JsonTextOf(const KORA::Data& data) {
  // The converter returns a heap document that the caller must free.
  std::unique_ptr<Json::Value> document(
      KORA::ConverterFactory().convert<KORA::Data, Json::Value>(&data));
  return JsonWrapper::JsonToString(*document);
}

}  // namespace ModuleTest
