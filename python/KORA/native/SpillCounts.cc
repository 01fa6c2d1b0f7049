#include "python/KORA/native/SpillCounts.hh"

#include <cmath>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include <json/value.h>

#include "framework/interfaces/DataStructure/SciFiBasePRTrack.hh"
#include "framework/interfaces/DataStructure/SciFiEvent.hh"
#include "framework/interfaces/DataStructure/SciFiSeed.hh"
#include "framework/interfaces/JsonWrapper.hh"

namespace KORA::Pipeline {
namespace {

/// The first column of a state vector (a column), as its elements and the
/// stride between them: state(row, 0) without a bounds check per element.
struct StateColumn {
  const double* elements;
  Int_t stride;
  Int_t size;

  explicit StateColumn(const TMatrixD& state)
      : elements(state.GetMatrixArray()),
        stride(state.GetNcols()),
        size(state.GetNoElements() == 0 ? 0 : state.GetNrows()) {}
  double operator[](Int_t row) const { return elements[static_cast<std::size_t>(row) * stride]; }
};

/// A new list of floats of a state vector (a column).
PyObject* StateVectorList(const TMatrixD& state) {
  const StateColumn column(state);
  PyRef list(PyList_New(column.size));
  if (!list) return nullptr;
  for (Int_t row = 0; row < column.size; ++row) {
    PyObject* number = PyFloat_FromDouble(column[row]);
    if (number == nullptr) return nullptr;
    PyList_SET_ITEM(list.get(), row, number);  // steals the reference
  }
  return list.release();
}

/// Whether every element of a seed's state vector is finite.
bool StateVectorIsFinite(const TMatrixD& state) {
  const StateColumn column(state);
  for (Int_t row = 0; row < column.size; ++row) {
    if (!std::isfinite(column[row])) return false;
  }
  return true;
}

/// A new tuple (tracker, algorithm, state, track z, track pz) of a seed,
/// taking the reference `state` holds, or null with the Python error set:
/// the z of its track's position and its track's momentum z, where the
/// plot reads which tracker the beam meets first (NaN for a seed without
/// its track). Built directly: a format string is parsed on every call.
PyObject* SeedValue(const SciFiSeed& seed, PyRef& state) {
  PyRef value(PyTuple_New(5));
  if (!value) return nullptr;
  const auto* track = dynamic_cast<const SciFiBasePRTrack*>(seed.getSourceTrack());
  const double nan = std::numeric_limits<double>::quiet_NaN();
  PyObject* items[4] = {PyLong_FromLong(seed.getTrackerNumber()), PyLong_FromLong(seed.getAlgorithmFlag()),
                        PyFloat_FromDouble(track != nullptr ? track->position().z() : nan),
                        PyFloat_FromDouble(track != nullptr ? track->momentum().z() : nan)};
  // SET_ITEM takes over the reference it is given; a null item is released with the tuple.
  PyTuple_SET_ITEM(value.get(), 0, items[0]);
  PyTuple_SET_ITEM(value.get(), 1, items[1]);
  PyTuple_SET_ITEM(value.get(), 2, state.release());
  PyTuple_SET_ITEM(value.get(), 3, items[2]);
  PyTuple_SET_ITEM(value.get(), 4, items[3]);
  for (PyObject* item : items) {
    if (item == nullptr) return nullptr;
  }
  return value.release();
}

/// The value as Python's json reads it from the spill's text (a new
/// reference, or null with the error set). An ASCII string reads back as its
/// bytes; anything else is written as the spill's text writes it and read by
/// json.loads, so that numbers, escapes and the order of members are the
/// text's.
PyObject* PythonValue(const Json::Value& value) {
  if (value.isString()) {
    const char *begin = nullptr, *end = nullptr;
    value.getString(&begin, &end);
    bool ascii = true;
    for (const char* c = begin; c != end && ascii; ++c) ascii = static_cast<unsigned char>(*c) < 0x80;
    if (ascii) return PyUnicode_FromStringAndSize(begin, end - begin);
  }
  static PyObject* loads = nullptr;  // json.loads, imported at the first need and kept for the process's life
  if (loads == nullptr) {
    const PyRef json(PyImport_ImportModule("json"));
    if (!json) return nullptr;
    loads = PyObject_GetAttrString(json.get(), "loads");
    if (loads == nullptr) return nullptr;
  }
  const std::string text = JsonWrapper::JsonToString(value);
  const PyRef string(PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "replace"));
  if (!string) return nullptr;
  return PyObject_CallOneArg(loads, string.get());
}

/// The message of the last record of this module in the spill's `errors`,
/// as one line (str(message) with its white space runs made single spaces,
/// as str.split splits), into `message`; nothing when there is none. False
/// with the Python error set.
bool LastErrorMessage(const Json::Value& errors, PyRef& message) {
  if (!errors.isObject()) return true;
  const Json::Value* records = errors.find(kModuleName, kModuleName + sizeof(kModuleName) - 1);
  if (records == nullptr || !records->isArray() || records->empty()) return true;
  const Json::Value& record = (*records)[records->size() - 1];
  const Json::Value* shown = &record;  // record.get("message", record) of a dict, else the record
  if (record.isObject()) {
    if (const Json::Value* text = record.find("message", "message" + 7)) shown = text;
  }
  const PyRef value(PythonValue(*shown));
  if (!value) return false;
  const PyRef text(PyObject_Str(value.get()));
  if (!text) return false;
  const PyRef words(PyUnicode_Split(text.get(), nullptr, -1));
  if (!words) return false;
  static PyObject* space = PyUnicode_InternFromString(" ");  // kept for the process's life
  if (space == nullptr) return false;
  message = PyRef(PyUnicode_Join(space, words.get()));
  return static_cast<bool>(message);
}

/// The fields of the Python SpillCounts, in their order. The ones after
/// kSeedValues are read by name only, so that a SpillCounts is still made
/// from the tuple of the fields before them (the rest are None).
enum Field : Py_ssize_t {
  kPhysics, kReconEvents, kScifiEvents, kHelicalTracks, kStraightTracks, kSeeds, kError, kSeedValues,
  kEventSeeds, kTracker0HelicalField, kTracker0StraightField, kTracker1HelicalField, kTracker1StraightField,
  kNonfiniteSeeds, kFieldCount
};

PyStructSequence_Field spill_counts_fields[kFieldCount + 1] = {
    {"physics", "whether daq_event_type is \"physics_event\""},
    {"recon_events", "recon events of the spill"},
    {"scifi_events", "recon events holding a SciFi event"},
    {"helical_tracks", "helical PR tracks"},
    {"straight_tracks", "straight PR tracks"},
    {"seeds", "seeds written"},
    {"error", "the one-line message of this module's last error record, or None"},
    {"seed_values", "None, or a list of (tracker, algorithm, state vector) of every seed"},
    {"event_seeds", "None, or with seed_values a list of the number of seeds of each SciFi event"},
    {"tracker0_helical", "helical seeds (algorithm 1) of tracker 0"},
    {"tracker0_straight", "straight seeds (algorithm 0) of tracker 0"},
    {"tracker1_helical", "helical seeds (algorithm 1) of tracker 1"},
    {"tracker1_straight", "straight seeds (algorithm 0) of tracker 1"},
    {"nonfinite_seeds", "seeds whose state vector holds a NaN or an infinity"},
    {nullptr, nullptr},
};

/// The number fields of a SpillCounts and where SpillCounts keeps each.
constexpr std::pair<Field, long long SpillCounts::*> kNumberFields[] = {
    {kReconEvents, &SpillCounts::recon_events}, {kScifiEvents, &SpillCounts::scifi_events},
    {kHelicalTracks, &SpillCounts::helical_tracks}, {kStraightTracks, &SpillCounts::straight_tracks},
    {kSeeds, &SpillCounts::seeds}, {kNonfiniteSeeds, &SpillCounts::nonfinite_seeds}};
constexpr std::pair<Field, SeedKind> kSeedKindFields[] = {
    {kTracker0HelicalField, kTracker0Helical}, {kTracker0StraightField, kTracker0Straight},
    {kTracker1HelicalField, kTracker1Helical}, {kTracker1StraightField, kTracker1Straight}};

PyStructSequence_Desc spill_counts_desc = {
    "KORA._converter.SpillCounts",
    "The counts of one spill for the pipeline's summary, by name, as spill_line\n"
    "and seed_line give them; Counts.add_spill adds one up.",
    spill_counts_fields,
    kSeedValues + 1,
};

/// The type SpillCounts, made when the module is first initialised and kept
/// for the process's life.
PyTypeObject* spill_counts_type = nullptr;

/// The integer of a field (None counts as 0) into `value`; false with the
/// Python error set.
bool NumberField(PyObject* object, Field field, long long& value) {
  PyObject* item = PyStructSequence_GET_ITEM(object, field);
  value = item == Py_None ? 0 : PyLong_AsLongLong(item);
  return !(value == -1 && PyErr_Occurred());
}

}  // namespace

bool CountSpill(const Data& data, bool with_seed_values, SpillCounts& counts) {
  const Spill& spill = *data.GetSpill();
  const std::vector<ReconEvent*>* events = spill.GetReconEvents();
  counts.physics = spill.HasDaqEventType() && spill.GetDaqEventType() == "physics_event";
  counts.recon_events = events == nullptr ? 0 : static_cast<long long>(events->size());
  if (with_seed_values) {
    counts.seed_values = PyRef(PyList_New(0));
    counts.event_seeds = PyRef(PyList_New(0));
    if (!counts.seed_values || !counts.event_seeds) return false;
  }
  for (std::size_t index = 0; events != nullptr && index < events->size(); ++index) {
    const SciFiEvent* scifi = (*events)[index]->GetSciFiEvent();
    if (scifi == nullptr) continue;
    ++counts.scifi_events;
    counts.helical_tracks += static_cast<long long>(scifi->helical_tracks_view().size());
    counts.straight_tracks += static_cast<long long>(scifi->straight_tracks_view().size());
    const std::vector<SciFiSeed*>& event_seeds = scifi->seeds_view();
    counts.seeds += static_cast<long long>(event_seeds.size());
    if (with_seed_values) {
      const PyRef count(PyLong_FromSize_t(event_seeds.size()));
      if (!count || PyList_Append(counts.event_seeds.get(), count.get()) < 0) return false;
    }
    for (const SciFiSeed* seed : event_seeds) {
      const int tracker = seed->getTrackerNumber(), algorithm = seed->getAlgorithmFlag();
      if ((tracker == 0 || tracker == 1) && (algorithm == 0 || algorithm == 1)) {
        ++counts.seed_kinds[tracker * 2 + (1 - algorithm)];  // the order of SeedKind
      }
      const TMatrixD& state_vector = seed->getStateVectorView();
      if (!StateVectorIsFinite(state_vector)) ++counts.nonfinite_seeds;
      if (!with_seed_values) continue;
      PyRef state(StateVectorList(state_vector));
      if (!state) return false;
      const PyRef value(SeedValue(*seed, state));
      if (!value || PyList_Append(counts.seed_values.get(), value.get()) < 0) return false;
    }
  }
  return LastErrorMessage(spill.GetErrors(), counts.error);
}

bool AddSpillCountsType(PyObject* module) {
  if (spill_counts_type == nullptr) {
    spill_counts_type = PyStructSequence_NewType(&spill_counts_desc);
    if (spill_counts_type == nullptr) return false;
  }
  return PyModule_AddType(module, spill_counts_type) == 0;  // as "SpillCounts", its tp_name's last part
}

PyObject* NewSpillCountsObject(SpillCounts& counts) {
  PyRef object(PyStructSequence_New(spill_counts_type));
  if (!object) return nullptr;
  PyObject* item = object.get();
  // SET_ITEM takes over the reference it is given.
  PyStructSequence_SET_ITEM(item, kPhysics, Py_NewRef(counts.physics ? Py_True : Py_False));
  for (const auto& [field, member] : kNumberFields) {
    PyObject* number = PyLong_FromLongLong(counts.*member);
    if (number == nullptr) return nullptr;
    PyStructSequence_SET_ITEM(item, field, number);
  }
  for (const auto& [field, kind] : kSeedKindFields) {
    PyObject* number = PyLong_FromLongLong(counts.seed_kinds[kind]);
    if (number == nullptr) return nullptr;
    PyStructSequence_SET_ITEM(item, field, number);
  }
  const auto taken = [](PyRef& held) { return held ? held.release() : Py_NewRef(Py_None); };
  PyStructSequence_SET_ITEM(item, kError, taken(counts.error));
  PyStructSequence_SET_ITEM(item, kSeedValues, taken(counts.seed_values));
  PyStructSequence_SET_ITEM(item, kEventSeeds, taken(counts.event_seeds));
  return object.release();
}

bool SpillCountsOfObject(PyObject* object, SpillCounts& counts) {
  if (Py_TYPE(object) != spill_counts_type) {
    PyErr_SetString(PyExc_TypeError, "add_spill() takes a SpillCounts");
    return false;
  }
  counts.physics = PyObject_IsTrue(PyStructSequence_GET_ITEM(object, kPhysics)) == 1;
  for (const auto& [field, member] : kNumberFields) {
    if (!NumberField(object, field, counts.*member)) return false;
  }
  for (const auto& [field, kind] : kSeedKindFields) {
    if (!NumberField(object, field, counts.seed_kinds[kind])) return false;
  }
  const auto held = [object](Field field) {
    PyObject* item = PyStructSequence_GET_ITEM(object, field);
    return item == Py_None ? PyRef() : PyRef::Borrow(item);
  };
  counts.error = held(kError);
  counts.seed_values = held(kSeedValues);
  counts.event_seeds = held(kEventSeeds);
  return true;
}

}  // namespace KORA::Pipeline
