// The extension module KORA._converter: conversions of a spill between the
// framework's representations, built on the module frame's own unwrapping
// and converters so that a spill converts here exactly as the map module
// reads it; and the few C library calls the pipeline makes about its own
// process.

#include "framework/python/PyRef.hh"  // first: it includes Python.h

#include <fcntl.h>
#include <unistd.h>
#ifdef __GLIBC__
#include <malloc.h>
#endif

#include <cmath>
#include <cstdio>
#include <algorithm>
#include <cstring>
#include <iterator>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <json/value.h>

#include "framework/api/Exception.hh"
#include "framework/api/PyObjectWrapper.hh"
#include "framework/api/PyWrapMapBase.hh"
#include "framework/converter/ConverterFactory.hh"
#include "framework/interfaces/DataStructure/Data.hh"
#include "framework/interfaces/DataStructure/SciFiEvent.hh"
#include "framework/interfaces/DataStructure/SciFiSeed.hh"
#include "framework/interfaces/JsonWrapper.hh"
#include "framework/interfaces/StackRoom.hh"
#include "framework/python/PyObjectWrapper.hh"
#include "platform/libKoraCpp/interfaces/Converter/SpillJsonTextWriter.hh"
#include "platform/libKoraCpp/interfaces/Converter/SpillTextReader.hh"
#include "python/KORA/native/RefusedSpill.hh"
#include "TPython.h"

namespace {

using KORA::ConverterFactory;
using KORA::Data;

constexpr const char* kCapsuleName = "JsonCpp";

/// A new Data, owned by the caller, holding the spill that `spill` (borrowed)
/// carries in any representation: unwrapped and converted exactly as the map
/// module does it.
std::unique_ptr<Data> DataOf(PyObject* spill) {
  return std::unique_ptr<Data>(KORA::PyObjectWrapper::unwrap_pyobject(spill));
}

/// A new Data read straight from the text of `spill` (a str or a bytes,
/// borrowed), or null for any other object and for a text the direct reader
/// declines: the map module's route then reads it or reports its fault.
std::unique_ptr<Data> DirectDataOf(PyObject* spill) {
  const char* text = nullptr;
  Py_ssize_t size = 0;
  if (PyBytes_Check(spill)) {
    text = PyBytes_AS_STRING(spill);
    size = PyBytes_GET_SIZE(spill);
  } else if (PyUnicode_Check(spill)) {
    text = PyUnicode_AsUTF8AndSize(spill, &size);
    if (text == nullptr) {
      PyErr_Clear();  // no UTF-8 form: DataOf reports it
      return nullptr;
    }
  } else {
    return nullptr;
  }
  return std::unique_ptr<Data>(KORA::SpillTextReader().Read(text, static_cast<std::size_t>(size)));
}

/// A new document, owned by the caller, of the spill that `spill` carries.
std::unique_ptr<Json::Value> JsonOf(PyObject* spill) {
  const std::unique_ptr<Data> data = DataOf(spill);
  return std::unique_ptr<Json::Value>(ConverterFactory().convert<Data, Json::Value>(data.get()));
}

/// The Data that a proxy of "KORA::Data" holds (borrowed from the proxy), or
/// null for any other object, a proxy of another class, a null proxy and a
/// proxy whose Class_Name names a class its object is not of: those go
/// through DataOf, which copies and reports as the framework does.
const Data* BorrowedData(PyObject* spill) {
  if (!TPython::ObjectProxy_Check(spill)) {
    return nullptr;
  }
  try {
    return KORA::PyObjectWrapper::borrow_root_object_proxy<Data>(spill, "KORA::Data");
  } catch (const KORA::Exceptions::Exception&) {
    return nullptr;  // DataOf reports it
  }
}

/// Appends the text of the spill of `data`: JsonWrapper::JsonToString of
/// the CppJsonSpillConverter document, written straight from the Data. A
/// Data the direct writer refuses is converted through the document, so that
/// the fault is reported by the framework's converter, with its message.
void AppendText(const Data& data, std::string& text) {
  const std::size_t start = text.size();  // what the text held before: kept whatever happens
  if (data.GetSpill() != nullptr) {
    try {
      KORA::SpillJsonTextWriter("CppJsonSpillConverter::_convert").Write(*data.GetSpill(), text);
      return;
    } catch (const KORA::Exceptions::Exception&) {
      text.resize(start);  // reported below
    }
  }
  const std::unique_ptr<Json::Value> document(ConverterFactory().convert<Data, Json::Value>(&data));
  text += JsonWrapper::JsonToString(*document);
}

/// The text of `spill`, given in any representation; a proxy of Data is
/// written without a copy.
std::string TextOf(PyObject* spill) {
  std::string text;
  text.reserve(8192);
  if (const Data* borrowed = BorrowedData(spill)) {
    AppendText(*borrowed, text);
  } else {
    AppendText(*DataOf(spill), text);
  }
  return text;
}

/// Frees the document of a "JsonCpp" capsule. Asks for the capsule's current
/// name so that a renamed capsule still releases its value.
void DeleteCapsuleValue(PyObject* capsule) {
  delete static_cast<Json::Value*>(PyCapsule_GetPointer(capsule, PyCapsule_GetName(capsule)));
}

/// The one place of this module where C++ exceptions become Python errors:
/// runs `convert` and returns its new reference, or null with the error set
/// as the map type sets it (ValueError carrying what() of a std::exception,
/// SystemError for anything else).
template <class Conversion>
PyObject* Guarded(Conversion convert) {
  try {
    return convert();
  } catch (...) {
    return KORA::SetErrorFromCurrentException("Caught an unknown error during conversion");
  }
}

/// The single argument `spill` of every conversion (borrowed), or null with
/// the parser's TypeError.
PyObject* SpillArgument(PyObject* args, PyObject* kwds, const char* format) {
  static const char* keywords[] = {"spill", nullptr};
  PyObject* spill = nullptr;
  if (!PyArg_ParseTupleAndKeywords(args, kwds, format, const_cast<char**>(keywords), &spill)) {
    return nullptr;
  }
  return spill;
}

PyObject* ToJson(PyObject* /*module*/, PyObject* args, PyObject* kwds) {
  PyObject* spill = SpillArgument(args, kwds, "O:to_json");
  if (spill == nullptr) {
    return nullptr;
  }
  return Guarded([spill]() -> PyObject* {
    const std::string text = TextOf(spill);
    return PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size()));
  });
}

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
  const Int_t size = column.size;
  PyRef list(PyList_New(size));
  if (!list) return nullptr;
  for (Int_t row = 0; row < size; ++row) {
    PyObject* number = PyFloat_FromDouble(column[row]);
    if (number == nullptr) return nullptr;
    PyList_SET_ITEM(list.get(), row, number);  // steals the reference
  }
  return list.release();
}

/// The type of the counts of one spill that spill_line returns, made when the
/// module is initialised: a struct sequence, read by field name.
PyTypeObject* spill_counts_type = nullptr;

/// The fields of SpillCounts, in the order of kSpillCountsFields. The ones
/// after kSeedValues are read by name only, so that a SpillCounts is still
/// made from the tuple of the fields before them (the rest are None).
enum SpillCountsField : Py_ssize_t {
  kPhysics, kReconEvents, kScifiEvents, kHelicalTracks, kStraightTracks, kSeeds, kError, kSeedValues,
  kEventSeeds, kTracker0Helical, kTracker0Straight, kTracker1Helical, kTracker1Straight, kNonfiniteSeeds,
  kSpillCountsFieldCount
};

/// The fields of SpillCounts that are also its items as a sequence.
constexpr int kSpillCountsInSequence = kEventSeeds;

PyStructSequence_Field kSpillCountsFields[kSpillCountsFieldCount + 1] = {
    {"physics", "whether daq_event_type is \"physics_event\""},
    {"recon_events", "recon events of the spill"},
    {"scifi_events", "recon events holding a SciFi event"},
    {"helical_tracks", "helical PR tracks"},
    {"straight_tracks", "straight PR tracks"},
    {"seeds", "seeds written"},
    {"error", "the message of this module's last error record, or None"},
    {"seed_values", "None, or a list of (tracker, algorithm, state vector) of every seed"},
    {"event_seeds", "None, or with seed_values a list of the number of seeds of each SciFi event"},
    {"tracker0_helical", "helical seeds (algorithm 1) of tracker 0"},
    {"tracker0_straight", "straight seeds (algorithm 0) of tracker 0"},
    {"tracker1_helical", "helical seeds (algorithm 1) of tracker 1"},
    {"tracker1_straight", "straight seeds (algorithm 0) of tracker 1"},
    {"nonfinite_seeds", "seeds whose state vector holds a NaN or an infinity"},
    {nullptr, nullptr},
};

PyStructSequence_Desc kSpillCountsDesc = {
    "KORA._converter.SpillCounts",
    "The counts of one spill for the pipeline's summary, by name: spill_line's\n"
    "for a spill without error records (error None), and the pipeline's own for\n"
    "one counted from its text.",
    kSpillCountsFields,
    kSpillCountsInSequence,
};

/// Whether every element of a seed's state vector is finite.
bool StateVectorIsFinite(const TMatrixD& state) {
  const StateColumn column(state);
  for (Int_t row = 0; row < column.size; ++row) {
    if (!std::isfinite(column[row])) return false;
  }
  return true;
}

/// A new tuple (tracker, algorithm, state) of a seed, taking the reference
/// `state` holds, or null with the Python error set. Built directly: a
/// format string is parsed on every call.
PyObject* SeedValue(int tracker, int algorithm, PyRef& state) {
  PyRef value(PyTuple_New(3));
  if (!value) return nullptr;
  PyObject* numbers[2] = {PyLong_FromLong(tracker), PyLong_FromLong(algorithm)};
  // SET_ITEM takes over the reference it is given; a null item is released with the tuple.
  PyTuple_SET_ITEM(value.get(), 0, numbers[0]);
  PyTuple_SET_ITEM(value.get(), 1, numbers[1]);
  PyTuple_SET_ITEM(value.get(), 2, state.release());
  if (numbers[0] == nullptr || numbers[1] == nullptr) return nullptr;
  return value.release();
}

/// A new SpillCounts of `data` (see SpillLine), or null with the Python error
/// set.
PyObject* CountsOf(const Data& data, bool with_seed_values) {
  const KORA::Spill& spill = *data.GetSpill();
  const std::vector<KORA::ReconEvent*>* events = spill.GetReconEvents();
  long recon_events = events == nullptr ? 0 : static_cast<long>(events->size());
  long scifi_events = 0, helical = 0, straight = 0, seeds = 0, nonfinite = 0;
  long by_tracker[2][2] = {{0, 0}, {0, 0}};  // [tracker][algorithm: 0 straight, 1 helical]
  PyRef seed_values, event_seeds_list;
  if (with_seed_values) {
    seed_values = PyRef(PyList_New(0));
    event_seeds_list = PyRef(PyList_New(0));
    if (!seed_values || !event_seeds_list) return nullptr;
  }
  for (std::size_t index = 0; events != nullptr && index < events->size(); ++index) {
    const KORA::SciFiEvent* scifi = (*events)[index]->GetSciFiEvent();
    if (scifi == nullptr) continue;
    ++scifi_events;
    helical += static_cast<long>(scifi->helical_tracks_view().size());
    straight += static_cast<long>(scifi->straight_tracks_view().size());
    const std::vector<KORA::SciFiSeed*>& event_seeds = scifi->seeds_view();
    seeds += static_cast<long>(event_seeds.size());
    if (seed_values) {
      const PyRef count(PyLong_FromSize_t(event_seeds.size()));
      if (!count || PyList_Append(event_seeds_list.get(), count.get()) < 0) return nullptr;
    }
    for (const KORA::SciFiSeed* seed : event_seeds) {
      const int tracker = seed->getTrackerNumber(), algorithm = seed->getAlgorithmFlag();
      if ((tracker == 0 || tracker == 1) && (algorithm == 0 || algorithm == 1)) {
        ++by_tracker[tracker][algorithm];
      }
      const TMatrixD& state_vector = seed->getStateVectorView();
      if (!StateVectorIsFinite(state_vector)) ++nonfinite;
      if (!seed_values) continue;
      PyRef state(StateVectorList(state_vector));
      if (!state) return nullptr;
      const PyRef value(SeedValue(tracker, algorithm, state));
      if (!value || PyList_Append(seed_values.get(), value.get()) < 0) return nullptr;
    }
  }
  const bool physics = spill.HasDaqEventType() && spill.GetDaqEventType() == "physics_event";
  PyRef counts(PyStructSequence_New(spill_counts_type));
  if (!counts) return nullptr;
  // SET_ITEM takes over the reference it is given.
  PyObject* item = counts.get();
  PyStructSequence_SET_ITEM(item, kPhysics, Py_NewRef(physics ? Py_True : Py_False));
  const std::pair<SpillCountsField, long> numbers[] = {
      {kReconEvents, recon_events}, {kScifiEvents, scifi_events}, {kHelicalTracks, helical},
      {kStraightTracks, straight}, {kSeeds, seeds}, {kTracker0Helical, by_tracker[0][1]},
      {kTracker0Straight, by_tracker[0][0]}, {kTracker1Helical, by_tracker[1][1]},
      {kTracker1Straight, by_tracker[1][0]}, {kNonfiniteSeeds, nonfinite}};
  for (const auto& [field, value] : numbers) {
    PyObject* number = PyLong_FromLong(value);
    if (number == nullptr) return nullptr;
    PyStructSequence_SET_ITEM(item, field, number);
  }
  PyStructSequence_SET_ITEM(item, kError, Py_NewRef(Py_None));
  PyStructSequence_SET_ITEM(item, kSeedValues, seed_values ? seed_values.release() : Py_NewRef(Py_None));
  PyStructSequence_SET_ITEM(item, kEventSeeds,
                            event_seeds_list ? event_seeds_list.release() : Py_NewRef(Py_None));
  return counts.release();
}

/// spill_line's work (see its documentation), C++ exceptions passing on.
PyObject* LineAndCounts(PyObject* spill, bool with_seed_values) {
  std::unique_ptr<Data> owned;
  const Data* data = BorrowedData(spill);
  if (data == nullptr) {
    owned = DataOf(spill);
    data = owned.get();
  }
  std::string text;
  text.reserve(8192);
  AppendText(*data, text);
  text += '\n';
  const PyRef line(PyBytes_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size())));
  if (!line) return nullptr;
  // A spill with error records is counted from its text by the caller.
  const Json::Value& errors = data->GetSpill()->GetErrors();
  if (!errors.isNull() && !(errors.isObject() && errors.empty())) {
    return PyTuple_Pack(2, line.get(), Py_None);
  }
  const PyRef counts(CountsOf(*data, with_seed_values));
  if (!counts) return nullptr;
  return PyTuple_Pack(2, line.get(), counts.get());
}

PyObject* SpillLine(PyObject* /*module*/, PyObject* args, PyObject* kwds) {
  static const char* keywords[] = {"spill", "seed_values", nullptr};
  PyObject* spill = nullptr;
  int with_seed_values = 0;
  if (!PyArg_ParseTupleAndKeywords(args, kwds, "O|p:spill_line", const_cast<char**>(keywords),
                                   &spill, &with_seed_values)) {
    return nullptr;
  }
  return Guarded([spill, with_seed_values]() { return LineAndCounts(spill, with_seed_values != 0); });
}

/// seed_line's work (see its documentation), C++ exceptions passing on.
PyObject* SeedLineOf(PyObject* process, PyObject* line, bool with_seed_values) {
  const char* const text = PyBytes_AS_STRING(line);
  Py_ssize_t size = PyBytes_GET_SIZE(line);
  while (size > 0 && text[size - 1] == '\r') --size;
  PyObject* spill = line;  // the text handed on: the line, or a copy without the carriage returns
  PyRef stripped;
  if (size != PyBytes_GET_SIZE(line)) {
    stripped = PyRef(PyBytes_FromStringAndSize(text, size));
    if (!stripped) return nullptr;
    spill = stripped.get();
  }
  std::unique_ptr<Data> data(
      KORA::SpillTextReader().Read(PyBytes_AS_STRING(spill), static_cast<std::size_t>(size)));
  PyRef result;
  if (data) {
    // wrap_root_object_proxy takes the Data over, also when it throws.
    const PyRef proxy(KORA::PyObjectWrapper::wrap_root_object_proxy<Data>(data.release(), "KORA::Data"));
    result = PyRef(PyObject_CallOneArg(process, proxy.get()));
  } else {
    result = PyRef(PyObject_CallOneArg(process, spill));
  }
  if (!result) return nullptr;  // the module's own error, as it raised it
  return LineAndCounts(result.get(), with_seed_values);
}

PyObject* SeedLine(PyObject* /*module*/, PyObject* args, PyObject* kwds) {
  static const char* keywords[] = {"process", "line", "seed_values", nullptr};
  PyObject* process = nullptr;
  PyObject* line = nullptr;
  int with_seed_values = 0;
  if (!PyArg_ParseTupleAndKeywords(args, kwds, "OO!|p:seed_line", const_cast<char**>(keywords),
                                   &process, &PyBytes_Type, &line, &with_seed_values)) {
    return nullptr;
  }
  return Guarded([process, line, with_seed_values]() {
    return SeedLineOf(process, line, with_seed_values != 0);
  });
}

// ---------------------------------------------------------------------------
// The per-line loop of a block of a run's lines (BlockSeeding).

/// Why a BlockSeeding hands a line back to Python: the first item of each of
/// its stops.
enum BlockStop : long {
  kStopLine = 0,      // a line of the stop lines (one too long to be read): not touched
  kStopErrors = 1,    // the spill holds error records: its output line, neither kept nor counted
  kStopRaised = 2,    // seeding the line raised: the exception, nothing kept or counted
  kStopMessages = 3,  // an ordinary spill, kept and counted, wrote messages to the capture
};

/// The totals of Counts that a BlockSeeding adds up, in the order of its
/// array; error_count is Python's (spills with error records stop the loop).
constexpr const char* kTotalNames[] = {
    "spills", "physics", "recon_events", "scifi_events", "helical_tracks", "straight_tracks", "seeds",
    "tracker0_helical", "tracker0_straight", "tracker1_helical", "tracker1_straight", "nonfinite_seeds",
    "nonfinite_spills"};
enum Total : std::size_t {
  kTotalSpills, kTotalPhysics, kTotalReconEvents, kTotalScifiEvents, kTotalHelical, kTotalStraight, kTotalSeeds,
  kTotalTracker0Helical, kTotalTracker0Straight, kTotalTracker1Helical, kTotalTracker1Straight,
  kTotalNonfiniteSeeds, kTotalNonfiniteSpills, kTotalCount
};
static_assert(sizeof(kTotalNames) / sizeof(kTotalNames[0]) == kTotalCount, "a name for every total");

/// The SpillCounts fields added into each total of a physics spill.
constexpr std::pair<SpillCountsField, Total> kPhysicsTotals[] = {
    {kReconEvents, kTotalReconEvents}, {kScifiEvents, kTotalScifiEvents}, {kHelicalTracks, kTotalHelical},
    {kStraightTracks, kTotalStraight}, {kSeeds, kTotalSeeds}, {kTracker0Helical, kTotalTracker0Helical},
    {kTracker0Straight, kTotalTracker0Straight}, {kTracker1Helical, kTotalTracker1Helical},
    {kTracker1Straight, kTotalTracker1Straight}};

/// Lines above this size give the heap's free pages back once seeded.
constexpr std::size_t kLargeLine = 1 << 20;

/// Gives the pages that the heap holds free back to the system. After a
/// large spill's process its input Data and the module's first copy are
/// freed below the result's memory, where the heap cannot shrink: without
/// this their pages stay resident while the output line is written.
void ReturnFreedMemory() {
#ifdef __GLIBC__
  malloc_trim(0);
#endif
}

/// Whether `size` bytes at `text` are all ASCII white space (bytes.strip()
/// leaves nothing of them).
bool IsBlank(const char* text, std::size_t size) {
  for (std::size_t index = 0; index < size; ++index) {
    switch (text[index]) {
      case ' ': case '\t': case '\n': case '\r': case '\v': case '\f': continue;
      default: return false;
    }
  }
  return true;
}

/// The integer of a SpillCounts field (None counts as 0), or -1 with the
/// Python error set.
long long CountField(PyObject* counts, SpillCountsField field) {
  PyObject* item = PyStructSequence_GET_ITEM(counts, field);
  return item == Py_None ? 0 : PyLong_AsLongLong(item);
}

/// The state of one walk over a block: the block's text (a held buffer), the
/// next line, the lines to hand back untouched, the output lines kept so far
/// and the totals of the ordinary spills. The lists of the Counts
/// (nonfinite_lines, seed_values) are appended to as the spills come, so they
/// keep the input's order.
class BlockLoop {
 public:
  /// Holds new references to `process`, `counts` and a buffer of `block`,
  /// and the numbers of `stop_lines` (an iterable of line numbers, or null);
  /// check Ready() before use.
  BlockLoop(PyObject* process, PyObject* block, long first_line_number, PyObject* counts, int messages_fd,
            Py_ssize_t listed, PyObject* stop_lines)
      : _process(PyRef::Borrow(process)), _counts(PyRef::Borrow(counts)), _line_number(first_line_number),
        _messages_fd(messages_fd), _listed(listed) {
    if (stop_lines != nullptr && !ReadStopLines(stop_lines)) return;
    if (PyObject_GetBuffer(block, &_block, PyBUF_SIMPLE) < 0) return;
    _has_block = true;
    // Room for the block's output at once, so that it is not copied while it grows: seeded spills come out
    // about a quarter longer than they came in (1.275 times on the sample and the generated runs).
    _output.reserve(static_cast<std::size_t>(_block.len) / 2 * 3 + 4096);
    _nonfinite_lines = PyRef(PyObject_GetAttrString(counts, "nonfinite_lines"));
    if (!_nonfinite_lines) return;
    if (!PyList_Check(_nonfinite_lines.get())) {
      PyErr_SetString(PyExc_TypeError, "counts.nonfinite_lines must be a list");
      return;
    }
    _seed_values = PyRef(PyObject_GetAttrString(counts, "seed_values"));
    if (!_seed_values) return;
    if (_seed_values.get() == Py_None) {
      _seed_values.reset();
    } else {
      _event_seeds = PyRef(PyObject_GetAttrString(_seed_values.get(), "event_seeds"));
      if (!_event_seeds) return;
      if (!PyList_Check(_seed_values.get()) || !PyList_Check(_event_seeds.get())) {
        PyErr_SetString(PyExc_TypeError, "counts.seed_values must be a list with a list event_seeds");
        return;
      }
    }
    _ready = true;
  }

  ~BlockLoop() {
    if (_has_block) PyBuffer_Release(&_block);
  }

  BlockLoop(const BlockLoop&) = delete;
  BlockLoop& operator=(const BlockLoop&) = delete;

  /// Whether the constructor took everything (else the Python error is set).
  bool Ready() const { return _ready; }

  /// The next stop (a new tuple), or null: at the block's end without an
  /// error set, or with the error of what cannot be handed back as a stop
  /// (a signal's exception, a failure to count).
  PyObject* Next() {
    const char* const text = static_cast<const char*>(_block.buf);
    const std::size_t size = static_cast<std::size_t>(_block.len);
    while (_position < size) {
      const char* const begin = text + _position;
      const void* const newline = std::memchr(begin, '\n', size - _position);
      std::size_t length = newline == nullptr ? size - _position : static_cast<const char*>(newline) - begin;
      _position += length + 1;
      const long line_number = _line_number++;
      const bool stop_line = IsStopLine(line_number);
      if (!stop_line && IsBlank(begin, length)) continue;
      while (length > 0 && begin[length - 1] == '\r') --length;
      const Py_ssize_t start = begin - text;
      const Py_ssize_t end = start + static_cast<Py_ssize_t>(length);
      if (stop_line) return Stop(kStopLine, line_number, start, end, PyRef::Borrow(Py_None));
      if (PyErr_CheckSignals() < 0) return nullptr;
      PyRef stop = Seed(line_number, start, end);
      if (stop || PyErr_Occurred()) return stop.release();
    }
    return nullptr;
  }

  /// Appends `size` bytes of output (a line of Python's) to the output.
  void Append(const char* text, std::size_t size) { _output.append(text, size); }

  /// A new bytes of the output; adds the totals into the Counts' attributes,
  /// once. Null with the Python error set.
  PyObject* Finish() {
    if (!_finished) {
      for (std::size_t total = 0; total < kTotalCount; ++total) {
        if (_totals[total] == 0) continue;
        const PyRef before(PyObject_GetAttrString(_counts.get(), kTotalNames[total]));
        if (!before) return nullptr;
        const PyRef added(PyLong_FromLongLong(_totals[total]));
        if (!added) return nullptr;
        const PyRef sum(PyNumber_Add(before.get(), added.get()));
        if (!sum || PyObject_SetAttrString(_counts.get(), kTotalNames[total], sum.get()) < 0) return nullptr;
        _totals[total] = 0;  // added: a second Finish adds nothing
      }
      _finished = true;
    }
    return PyBytes_FromStringAndSize(_output.data(), static_cast<Py_ssize_t>(_output.size()));
  }

 private:
  /// Takes the line numbers of `stop_lines` (an iterable of integers),
  /// sorted; false with the Python error set.
  bool ReadStopLines(PyObject* stop_lines) {
    const PyRef numbers(PySequence_Fast(stop_lines, "stop_lines must be an iterable of line numbers"));
    if (!numbers) return false;
    const Py_ssize_t size = PySequence_Fast_GET_SIZE(numbers.get());
    _stop_lines.reserve(static_cast<std::size_t>(size));
    for (Py_ssize_t index = 0; index < size; ++index) {
      const long number = PyLong_AsLong(PySequence_Fast_GET_ITEM(numbers.get(), index));
      if (number == -1 && PyErr_Occurred()) return false;
      _stop_lines.push_back(number);
    }
    std::sort(_stop_lines.begin(), _stop_lines.end());
    return true;
  }

  /// Whether `line_number` (the lines come in order) is one of the stop
  /// lines.
  bool IsStopLine(long line_number) {
    while (_next_stop < _stop_lines.size() && _stop_lines[_next_stop] < line_number) ++_next_stop;
    return _next_stop < _stop_lines.size() && _stop_lines[_next_stop] == line_number;
  }

  /// A new stop tuple (kind, line number, start, end, payload), taking
  /// `payload` over.
  static PyObject* Stop(BlockStop kind, long line_number, Py_ssize_t start, Py_ssize_t end, PyRef payload) {
    return Py_BuildValue("(llnnO)", static_cast<long>(kind), line_number, start, end, payload.get());
  }

  /// A kStopRaised stop of the error set now.
  static PyRef RaisedStop(long line_number, Py_ssize_t start, Py_ssize_t end) {
    PyObject *type = nullptr, *value = nullptr, *traceback = nullptr;
    PyErr_Fetch(&type, &value, &traceback);
    PyErr_NormalizeException(&type, &value, &traceback);
    if (traceback != nullptr && value != nullptr) PyException_SetTraceback(value, traceback);
    Py_XDECREF(type);
    Py_XDECREF(traceback);
    if (value == nullptr) value = Py_NewRef(Py_None);
    return PyRef(Stop(kStopRaised, line_number, start, end, PyRef(value)));
  }

  /// Seeds the line [start, end) of the block as seed_line does. Keeps and
  /// counts an ordinary spill and returns null without an error, or a stop
  /// (messages pending), or null with an error that ends the loop.
  PyRef Seed(long line_number, Py_ssize_t start, Py_ssize_t end) {
    const std::size_t kept = _output.size();
    try {
      PyRef result = Process(start, end);
      if (!result) return RaisedStop(line_number, start, end);
      if (static_cast<std::size_t>(end - start) > kLargeLine) ReturnFreedMemory();
      std::unique_ptr<Data> owned;
      const Data* data = BorrowedData(result.get());
      if (data == nullptr) {
        owned = DataOf(result.get());
        data = owned.get();
      }
      // Room for about the line's output at once: a long line's text is not copied while it grows.
      const std::size_t expected = static_cast<std::size_t>(end - start) / 2 * 3 + 64;
      if (_output.capacity() - kept < expected) _output.reserve(kept + expected);
      AppendText(*data, _output);
      _output += '\n';
      const Json::Value& errors = data->GetSpill()->GetErrors();
      if (!errors.isNull() && !(errors.isObject() && errors.empty())) {  // counted from its text by Python
        PyRef line(PyBytes_FromStringAndSize(_output.data() + kept, static_cast<Py_ssize_t>(_output.size() - kept)));
        _output.resize(kept);
        if (!line) return RaisedStop(line_number, start, end);
        return PyRef(Stop(kStopErrors, line_number, start, end, std::move(line)));
      }
      const PyRef counts(CountsOf(*data, _seed_values.get() != nullptr));
      if (!counts) {
        _output.resize(kept);
        return RaisedStop(line_number, start, end);
      }
      if (!Add(line_number, counts.get())) return PyRef();
    } catch (...) {
      _output.resize(kept);
      KORA::SetErrorFromCurrentException("Caught an unknown error during conversion");
      return RaisedStop(line_number, start, end);
    }
    if (_messages_fd >= 0) {
      const off_t written = lseek(_messages_fd, 0, SEEK_CUR);
      if (written < 0) return PyRef(PyErr_SetFromErrno(PyExc_OSError));
      if (written > 0) return PyRef(Stop(kStopMessages, line_number, start, end, PyRef::Borrow(Py_None)));
    }
    return PyRef();
  }

  /// process(spill) of the line [start, end): a proxy of the Data read
  /// straight from it, or its text when the direct reader declines it. The
  /// proxy (and its Data) is released when process returns.
  PyRef Process(Py_ssize_t start, Py_ssize_t end) {
    const char* const line = static_cast<const char*>(_block.buf) + start;
    const auto length = static_cast<std::size_t>(end - start);
    std::unique_ptr<Data> data(KORA::SpillTextReader().Read(line, length));
    PyRef spill;
    if (data) {
      // wrap_root_object_proxy takes the Data over, also when it throws.
      spill = PyRef(KORA::PyObjectWrapper::wrap_root_object_proxy<Data>(data.release(), "KORA::Data"));
    } else {
      spill = PyRef(PyBytes_FromStringAndSize(line, static_cast<Py_ssize_t>(length)));
    }
    if (!spill) return PyRef();
    return PyRef(PyObject_CallOneArg(_process.get(), spill.get()));
  }

  /// Adds the SpillCounts `counts` of the ordinary spill of `line_number` as
  /// Counts.add_spill does; false with the Python error set.
  bool Add(long line_number, PyObject* counts) {
    ++_totals[kTotalSpills];
    if (PyStructSequence_GET_ITEM(counts, kPhysics) != Py_True) return true;
    long long values[std::size(kPhysicsTotals)];
    for (std::size_t index = 0; index < std::size(kPhysicsTotals); ++index) {
      values[index] = CountField(counts, kPhysicsTotals[index].first);
      if (values[index] == -1 && PyErr_Occurred()) return false;
    }
    const long long nonfinite = CountField(counts, kNonfiniteSeeds);
    if (nonfinite == -1 && PyErr_Occurred()) return false;
    ++_totals[kTotalPhysics];
    for (std::size_t index = 0; index < std::size(kPhysicsTotals); ++index) {
      _totals[kPhysicsTotals[index].second] += values[index];
    }
    if (nonfinite != 0) {
      _totals[kTotalNonfiniteSeeds] += nonfinite;
      ++_totals[kTotalNonfiniteSpills];
      if (PyList_GET_SIZE(_nonfinite_lines.get()) < _listed) {
        const PyRef number(PyLong_FromLong(line_number));
        if (!number || PyList_Append(_nonfinite_lines.get(), number.get()) < 0) return false;
      }
    }
    if (_seed_values) {
      return Extend(_seed_values.get(), PyStructSequence_GET_ITEM(counts, kSeedValues)) &&
             Extend(_event_seeds.get(), PyStructSequence_GET_ITEM(counts, kEventSeeds));
    }
    return true;
  }

  /// Appends the items of `items` (a list, or None) to `list`.
  static bool Extend(PyObject* list, PyObject* items) {
    if (items == Py_None || PyList_GET_SIZE(items) == 0) return true;
    const Py_ssize_t size = PyList_GET_SIZE(list);
    return PyList_SetSlice(list, size, size, items) == 0;
  }

  PyRef _process;
  PyRef _counts;
  PyRef _nonfinite_lines;
  PyRef _seed_values;  // null when the seeds' values are not asked for
  PyRef _event_seeds;
  Py_buffer _block{};
  bool _has_block = false;
  bool _ready = false;
  bool _finished = false;
  std::size_t _position = 0;  // of the next line in the block
  long _line_number;          // of the next line
  std::vector<long> _stop_lines;
  std::size_t _next_stop = 0;  // the first of _stop_lines not passed yet
  int _messages_fd;
  Py_ssize_t _listed;
  std::string _output;
  long long _totals[kTotalCount] = {};
};

/// The Python object of a BlockLoop.
struct BlockSeedingObject {
  PyObject_HEAD
  BlockLoop* loop;  // owned; null when the constructor failed
};

PyObject* BlockSeedingNew(PyTypeObject* type, PyObject* args, PyObject* kwds) {
  static const char* keywords[] = {"process", "block", "first_line_number", "counts", "messages_fd", "listed",
                                   "stop_lines", nullptr};
  PyObject *process = nullptr, *block = nullptr, *counts = nullptr, *stop_lines = nullptr;
  long first_line_number = 1;
  int messages_fd = -1;
  Py_ssize_t listed = 0;
  if (!PyArg_ParseTupleAndKeywords(args, kwds, "OOlO|inO:BlockSeeding", const_cast<char**>(keywords), &process,
                                   &block, &first_line_number, &counts, &messages_fd, &listed, &stop_lines)) {
    return nullptr;
  }
  PyRef self(type->tp_alloc(type, 0));
  if (!self) return nullptr;
  auto* object = reinterpret_cast<BlockSeedingObject*>(self.get());
  try {
    auto loop = std::make_unique<BlockLoop>(process, block, first_line_number, counts, messages_fd, listed,
                                            stop_lines);
    if (!loop->Ready()) return nullptr;
    object->loop = loop.release();
  } catch (...) {
    return KORA::SetErrorFromCurrentException("Caught an unknown error during BlockSeeding");
  }
  return self.release();
}

void BlockSeedingDealloc(PyObject* self) {
  PyTypeObject* type = Py_TYPE(self);  // a heap type: its instances hold a reference to it
  delete reinterpret_cast<BlockSeedingObject*>(self)->loop;
  type->tp_free(self);
  Py_DECREF(type);
}

PyObject* BlockSeedingNext(PyObject* self) {
  return reinterpret_cast<BlockSeedingObject*>(self)->loop->Next();
}

PyObject* BlockSeedingAppend(PyObject* self, PyObject* output) {
  if (!PyBytes_Check(output)) {
    PyErr_SetString(PyExc_TypeError, "append() takes bytes");
    return nullptr;
  }
  return Guarded([self, output]() -> PyObject* {
    reinterpret_cast<BlockSeedingObject*>(self)->loop->Append(
        PyBytes_AS_STRING(output), static_cast<std::size_t>(PyBytes_GET_SIZE(output)));
    Py_RETURN_NONE;
  });
}

PyObject* BlockSeedingFinish(PyObject* self, PyObject* /*unused*/) {
  return reinterpret_cast<BlockSeedingObject*>(self)->loop->Finish();
}

PyMethodDef kBlockSeedingMethods[] = {
    {"append", BlockSeedingAppend, METH_O,
     "append(output)\n\nAppends `output` (bytes, whole lines) to the output, after the lines kept so far.\n"},
    {"finish", BlockSeedingFinish, METH_NOARGS,
     "finish() -> bytes\n\nThe output lines kept, in order; adds the totals of the ordinary spills\n"
     "into the counts' attributes (once).\n"},
    {nullptr, nullptr, 0, nullptr},
};

constexpr const char kBlockSeedingDoc[] =
    "BlockSeeding(process, block, first_line_number, counts, messages_fd=-1, listed=0,\n"
    "             stop_lines=())\n\n"
    "seed_line(process, line, ...) for every non-blank line of `block` (bytes of\n"
    "whole lines, the first of them line `first_line_number`), walked in place:\n"
    "the output line of every ordinary spill (no error records) is kept and its\n"
    "SpillCounts added as counts.add_spill adds it (`counts` a KORA.counts.Counts;\n"
    "its seed_values, when not None, and its first `listed` nonfinite_lines are\n"
    "appended to at once, its totals by finish()). Iterating yields the lines\n"
    "left to the caller, as (stop, line number, start, end, payload), `start` and\n"
    "`end` the line's bytes in `block` without the carriage returns at its end:\n"
    "STOP_LINE (a line whose number is in `stop_lines`, blank or not, not\n"
    "seeded; payload None),\n"
    "STOP_ERRORS (a spill with error records: payload its output line, neither\n"
    "kept nor counted), STOP_RAISED (seeding the line raised: payload the\n"
    "exception) and STOP_MESSAGES (an ordinary spill, kept and counted, after\n"
    "which the file of `messages_fd` is not empty; payload None). The caller\n"
    "appends the output of the lines it handles with append().\n";

PyType_Slot kBlockSeedingSlots[] = {
    {Py_tp_doc, const_cast<char*>(kBlockSeedingDoc)},
    {Py_tp_new, reinterpret_cast<void*>(BlockSeedingNew)},
    {Py_tp_dealloc, reinterpret_cast<void*>(BlockSeedingDealloc)},
    {Py_tp_iter, reinterpret_cast<void*>(PyObject_SelfIter)},
    {Py_tp_iternext, reinterpret_cast<void*>(BlockSeedingNext)},
    {Py_tp_methods, kBlockSeedingMethods},
    {0, nullptr},
};

PyType_Spec kBlockSeedingSpec = {
    "KORA._converter.BlockSeeding", sizeof(BlockSeedingObject), 0, Py_TPFLAGS_DEFAULT, kBlockSeedingSlots,
};

/// The type BlockSeeding, made when the module is initialised.
PyObject* block_seeding_type = nullptr;

PyObject* ToJsonCpp(PyObject* /*module*/, PyObject* args, PyObject* kwds) {
  PyObject* spill = SpillArgument(args, kwds, "O:to_jsoncpp");
  if (spill == nullptr) {
    return nullptr;
  }
  return Guarded([spill]() -> PyObject* {
    std::unique_ptr<Json::Value> value = JsonOf(spill);
    PyObject* capsule = PyCapsule_New(value.get(), kCapsuleName, DeleteCapsuleValue);
    if (capsule != nullptr) {
      value.release();  // now the capsule's
    }
    return capsule;
  });
}

PyObject* ToData(PyObject* /*module*/, PyObject* args, PyObject* kwds) {
  PyObject* spill = SpillArgument(args, kwds, "O:to_data");
  if (spill == nullptr) {
    return nullptr;
  }
  return Guarded([spill]() -> PyObject* {
    // wrap_root_object_proxy takes the Data over, also when it throws.
    std::unique_ptr<Data> data = DirectDataOf(spill);
    if (!data) data = DataOf(spill);
    return KORA::PyObjectWrapper::wrap_root_object_proxy<Data>(data.release(), "KORA::Data");
  });
}

PyObject* ReadsAsSpill(PyObject* /*module*/, PyObject* text) {
  if (!PyBytes_Check(text)) {
    PyErr_SetString(PyExc_TypeError, "reads_as_spill() takes bytes");
    return nullptr;
  }
  return Guarded([text]() -> PyObject* { return PyBool_FromLong(DirectDataOf(text) != nullptr); });
}

/// kept_content(line, output): a new bytes object, or None; the arguments are
/// borrowed, their buffers read only during the call.
PyObject* KeptContent(PyObject* /*module*/, PyObject* args) {
  const char *line = nullptr, *output = nullptr;
  Py_ssize_t line_size = 0, output_size = 0;
  if (!PyArg_ParseTuple(args, "y#y#:kept_content", &line, &line_size, &output, &output_size)) return nullptr;
  const std::optional<std::string> kept =
      KORA::Pipeline::KeptContent(std::string_view(line, static_cast<std::size_t>(line_size)),
                                  std::string_view(output, static_cast<std::size_t>(output_size)));
  if (!kept) Py_RETURN_NONE;
  return PyBytes_FromStringAndSize(kept->data(), static_cast<Py_ssize_t>(kept->size()));
}

PyObject* StackLeft(PyObject* /*module*/, PyObject* /*unused*/) {
  const std::size_t left = KORA::StackRoom::Left();
  if (left == SIZE_MAX) Py_RETURN_NONE;
  return PyLong_FromSize_t(left);
}

// The few C library calls the pipeline makes about its own process (C's
// stdio, glibc's heap, the reservation of a file's blocks), here so that it
// does not import ctypes for them on every run (about 2 ms).

PyObject* FlushCStdio(PyObject* /*module*/, PyObject* /*unused*/) {
  std::fflush(nullptr);
  Py_RETURN_NONE;
}

PyObject* UnbufferCStdout(PyObject* /*module*/, PyObject* /*unused*/) {
  std::fflush(stdout);
  std::setvbuf(stdout, nullptr, _IONBF, 0);
  Py_RETURN_NONE;
}

PyObject* KeepFreedMemory(PyObject* /*module*/, PyObject* args) {
  int mmap_threshold = 0, trim_threshold = 0, top_pad = 0;
  if (!PyArg_ParseTuple(args, "iii:keep_freed_memory", &mmap_threshold, &trim_threshold, &top_pad)) {
    return nullptr;
  }
#ifdef __GLIBC__
  mallopt(M_MMAP_THRESHOLD, mmap_threshold);
  mallopt(M_TRIM_THRESHOLD, trim_threshold);
  mallopt(M_TOP_PAD, top_pad);
  Py_RETURN_TRUE;
#else
  Py_RETURN_FALSE;
#endif
}

PyObject* ReserveBlocks(PyObject* /*module*/, PyObject* args) {
  int fd = -1;
  long long offset = 0, length = 0;
  if (!PyArg_ParseTuple(args, "iLL:reserve_blocks", &fd, &offset, &length)) {
    return nullptr;
  }
#if defined(__linux__) && defined(FALLOC_FL_KEEP_SIZE)
  int result = 0;
  Py_BEGIN_ALLOW_THREADS
  result = fallocate(fd, FALLOC_FL_KEEP_SIZE, offset, length);
  Py_END_ALLOW_THREADS
  if (result == 0) Py_RETURN_TRUE;
#endif
  Py_RETURN_FALSE;
}

PyMethodDef kMethods[] = {
    {"flush_c_stdio", FlushCStdio, METH_NOARGS, "flush_c_stdio()\n\nfflush(NULL): every C stdio stream.\n"},
    {"unbuffer_c_stdout", UnbufferCStdout, METH_NOARGS,
     "unbuffer_c_stdout()\n\nC's stdout flushed and made unbuffered (setvbuf _IONBF).\n"},
    {"keep_freed_memory", KeepFreedMemory, METH_VARARGS,
     "keep_freed_memory(mmap_threshold, trim_threshold, top_pad) -> bool\n\n"
     "glibc's mallopt of the three; False (nothing done) without glibc.\n"},
    {"reserve_blocks", ReserveBlocks, METH_VARARGS,
     "reserve_blocks(fd, offset, length) -> bool\n\n"
     "fallocate(fd, FALLOC_FL_KEEP_SIZE, offset, length): the file's blocks\n"
     "reserved, its size unchanged. False where the file system or the system\n"
     "cannot, or the disk is full.\n"},
    {"to_json", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(ToJson)),
     METH_VARARGS | METH_KEYWORDS,
     "to_json(spill) -> str\n\n"
     "The JSON text of `spill`, given in any representation.\n"
     "Raises ValueError when it cannot be converted.\n"},
    {"spill_line", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(SpillLine)),
     METH_VARARGS | METH_KEYWORDS,
     "spill_line(spill, seed_values=False) -> (bytes, counts)\n\n"
     "The text of `spill` (given in any representation) as one line of bytes\n"
     "ending in a newline, the same text as to_json, and the counts of the\n"
     "pipeline's summary: None for a spill that holds error records (a\n"
     "non-empty errors object), else a SpillCounts, read by name: physics\n"
     "(whether daq_event_type is \"physics_event\"), recon_events,\n"
     "scifi_events, helical_tracks, straight_tracks, seeds, error (None) and\n"
     "seed_values (None or, with `seed_values`, a list of (tracker, algorithm,\n"
     "state vector) of every seed) and event_seeds (None or, with\n"
     "`seed_values`, a list of the number of seeds of each SciFi event, in the\n"
     "order of seed_values), tracker0_helical, tracker0_straight,\n"
     "tracker1_helical, tracker1_straight (seeds by tracker and algorithm) and\n"
     "nonfinite_seeds (seeds with a NaN or an infinity in their state vector).\n"
     "Raises ValueError when the spill cannot be converted.\n"},
    {"seed_line", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(SeedLine)),
     METH_VARARGS | METH_KEYWORDS,
     "seed_line(process, line, seed_values=False) -> (bytes, counts)\n\n"
     "spill_line(process(spill), seed_values) for one line of a run (bytes,\n"
     "without its newline; trailing carriage returns are dropped): the line is\n"
     "read straight into a Data and handed to `process` (a module's bound\n"
     "process method) as a proxy of it; a line that the direct reader does not\n"
     "read is handed over as its text, for the module to read or to answer\n"
     "with its error record. What `process` raises passes on.\n"},
    {"to_jsoncpp", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(ToJsonCpp)),
     METH_VARARGS | METH_KEYWORDS,
     "to_jsoncpp(spill) -> capsule\n\n"
     "A new \"JsonCpp\" capsule owning the document of `spill`, given in any\n"
     "representation. Raises ValueError when it cannot be converted.\n"},
    {"reads_as_spill", ReadsAsSpill, METH_O,
     "reads_as_spill(text) -> bool\n\n"
     "Whether the direct reader reads the bytes `text` as a spill: then it is a\n"
     "JSON object that the module reads into a Data (the Data is not kept).\n"
     "False says nothing more: the module's own reader may still read it.\n"},
    {"kept_content", KeptContent, METH_VARARGS,
     "kept_content(line, output) -> bytes or None\n\n"
     "For a line (bytes) whose text the framework's reader refused, `output`\n"
     "being the module's output for it: the line's document with the record\n"
     "spliced into its own text (KORA::Pipeline::KeptContent). None when the\n"
     "module read the spill, or the line is no JSON object.\n"},
    {"stack_left", StackLeft, METH_NOARGS,
     "stack_left() -> int or None\n\n"
     "The bytes of the calling thread's stack left below the caller, as the\n"
     "readers measure it (None when not known), for the package's own readers\n"
     "of deep texts. Keep STACK_MARGIN of it free.\n"},
    {"to_data", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(ToData)),
     METH_VARARGS | METH_KEYWORDS,
     "to_data(spill) -> ROOT.KORA.Data\n\n"
     "A new proxy of \"KORA::Data\", owned by Python, holding `spill`, given in\n"
     "any representation. Raises ValueError when it cannot be converted.\n"},
    {nullptr, nullptr, 0, nullptr},
};

PyModuleDef kModule = {
    PyModuleDef_HEAD_INIT,
    "KORA._converter",
    "Native conversions of a spill between its representations: a dict, a JSON\n"
    "text (str or bytes), a \"JsonCpp\" capsule and a proxy of \"KORA::Data\".\n"
    "Use them through KORA.converter. NESTING_LIMIT is the deepest nesting they\n"
    "read, counted in values from the root to the innermost one; stack_left and\n"
    "STACK_MARGIN, the room on the thread's stack that the readers keep to.\n"
    "Beside them, the few C library calls the pipeline makes about its own\n"
    "process.\n",
    -1,
    kMethods,
    nullptr, nullptr, nullptr, nullptr,
};

}  // namespace

/// A new reference to the module KORA._converter, or null with the error set.
/// Its NESTING_LIMIT is the deepest nesting the conversions read
/// (JsonWrapper::kNestingLimit), for the package's own readers of their text.
PyMODINIT_FUNC PyInit__converter() {
  PyRef module(PyModule_Create(&kModule));
  if (!module ||
      PyModule_AddIntConstant(module.get(), "NESTING_LIMIT", JsonWrapper::kNestingLimit) < 0 ||
      PyModule_AddIntConstant(module.get(), "STACK_MARGIN",
                              static_cast<long>(KORA::StackRoom::kMargin)) < 0) {
    return nullptr;
  }
  if (spill_counts_type == nullptr) {
    spill_counts_type = PyStructSequence_NewType(&kSpillCountsDesc);  // kept for the process's life
    if (spill_counts_type == nullptr) return nullptr;
  }
  if (PyModule_AddType(module.get(), spill_counts_type) < 0) {  // as "SpillCounts", its tp_name's last part
    return nullptr;
  }
  if (block_seeding_type == nullptr) {
    block_seeding_type = PyType_FromSpec(&kBlockSeedingSpec);  // kept for the process's life
    if (block_seeding_type == nullptr) return nullptr;
  }
  if (PyModule_AddType(module.get(), reinterpret_cast<PyTypeObject*>(block_seeding_type)) < 0) {
    return nullptr;
  }
  const std::pair<const char*, long> stops[] = {{"STOP_LINE", kStopLine}, {"STOP_ERRORS", kStopErrors},
                                                {"STOP_RAISED", kStopRaised}, {"STOP_MESSAGES", kStopMessages}};
  for (const auto& [name, value] : stops) {
    if (PyModule_AddIntConstant(module.get(), name, value) < 0) return nullptr;
  }
  return module.release();
}
