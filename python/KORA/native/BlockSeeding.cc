#include "python/KORA/native/BlockSeeding.hh"

#include <unistd.h>
#ifdef __GLIBC__
#include <malloc.h>
#endif

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <json/value.h>

#include "framework/api/PyObjectWrapper.hh"
#include "framework/python/PyObjectWrapper.hh"
#include "python/KORA/native/Conversions.hh"
#include "python/KORA/native/Counts.hh"
#include "python/KORA/native/Guarded.hh"
#include "python/KORA/native/ModuleChain.hh"
#include "python/KORA/native/RefusedSpill.hh"
#include "python/KORA/native/SpillCounts.hh"
#include "TPyObjectProxy.h"

namespace KORA::Pipeline {
namespace {

/// Why a BlockSeeding hands a line back to Python: the kind of a BlockStop.
enum StopKind : long {
  kStopLine = 0,      // a line of the stop lines (one too long to be read): not touched
  kStopRaised = 1,    // seeding the line raised: the exception, nothing kept or counted
  kStopMessages = 2,  // a spill, kept and counted, wrote messages to the capture
};

enum StopField : Py_ssize_t { kKind, kLineNumber, kStart, kEnd, kPayload, kStopFieldCount };

PyStructSequence_Field stop_fields[kStopFieldCount + 1] = {
    {"kind", "STOP_LINE, STOP_RAISED or STOP_MESSAGES"},
    {"line_number", "the line's number in the input"},
    {"start", "where the line starts in the block"},
    {"end", "where it ends, its line end and the carriage returns before it not included"},
    {"payload", "STOP_RAISED: the exception; else None"},
    {nullptr, nullptr},
};

PyStructSequence_Desc stop_desc = {
    "KORA._converter.BlockStop", "A line that a BlockSeeding hands back to Python, and why.", stop_fields,
    kStopFieldCount,
};

/// The type BlockStop, made when the module is first initialised and kept
/// for the process's life.
PyTypeObject* block_stop_type = nullptr;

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

/// process(spill) of `size` bytes of a line: a proxy of the Data read
/// straight from it, or its text (`line`, a bytes holding exactly those
/// bytes, or null to make one) when the direct reader declines it. The proxy
/// (and its Data, unless process took it) is released when process returns.
/// A new reference, or null with the error that process raised.
PyRef Process(PyObject* process, const char* text, std::size_t size, PyObject* line = nullptr) {
  std::unique_ptr<Data> data = DirectDataOf(text, size);
  PyRef spill;
  if (data) {
    // wrap_root_object_proxy takes the Data over, also when it throws.
    spill = PyRef(PyObjectWrapper::wrap_root_object_proxy<Data>(data.release(), "KORA::Data"));
    // A module's own process (a method in C) keeps no reference to its input and makes no proxy of its
    // parts: it may take the Data, read once, instead of copying it; so may a chain's first module of that
    // kind. Python code in between might keep the proxy, or a proxy of a part of its Data, and so sees it
    // whole.
    if (spill && (PyCFunction_Check(process) || FirstModuleTakesItsInput(process))) {
      TPyObjectProxy::HandOver(spill.get());
    }
  } else if (line != nullptr) {
    spill = PyRef::Borrow(line);
  } else {
    spill = PyRef(PyBytes_FromStringAndSize(text, static_cast<Py_ssize_t>(size)));
  }
  if (!spill) return PyRef();
  return PyRef(PyObject_CallOneArg(process, spill.get()));
}

/// The Data of `spill`, the module's result: borrowed from its proxy, or read
/// into `owned`.
const Data& DataOfResult(PyObject* spill, std::unique_ptr<Data>& owned) {
  if (const Data* data = BorrowedData(spill)) return *data;
  owned = DataOf(spill);
  return *owned;
}

/// spill_line's work (see its documentation), C++ exceptions passing on.
PyObject* LineAndCounts(PyObject* spill, bool with_seed_values) {
  std::unique_ptr<Data> owned;
  const Data& data = DataOfResult(spill, owned);
  std::string text;
  text.reserve(8192);
  AppendText(data, text);
  text += '\n';
  const PyRef line(PyBytes_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size())));
  if (!line) return nullptr;
  SpillCounts counts;
  if (!CountSpill(data, with_seed_values, counts)) return nullptr;
  const PyRef counts_object(NewSpillCountsObject(counts));
  if (!counts_object) return nullptr;
  return PyTuple_Pack(2, line.get(), counts_object.get());
}

PyObject* SpillLine(PyObject* /*module*/, PyObject* args, PyObject* kwds) {
  static const char* keywords[] = {"spill", "seed_values", nullptr};
  PyObject* spill = nullptr;
  int with_seed_values = 0;
  if (!PyArg_ParseTupleAndKeywords(args, kwds, "O|p:spill_line", const_cast<char**>(keywords), &spill,
                                   &with_seed_values)) {
    return nullptr;
  }
  return Guarded([spill, with_seed_values]() { return LineAndCounts(spill, with_seed_values != 0); });
}

/// seed_line's work (see its documentation), C++ exceptions passing on.
PyObject* SeedLineOf(PyObject* process, PyObject* line, bool with_seed_values) {
  const char* const text = PyBytes_AS_STRING(line);
  Py_ssize_t size = PyBytes_GET_SIZE(line);
  while (size > 0 && text[size - 1] == '\r') --size;
  const PyRef result(Process(process, text, static_cast<std::size_t>(size),
                             size == PyBytes_GET_SIZE(line) ? line : nullptr));
  if (!result) return nullptr;  // the module's own error, as it raised it
  return LineAndCounts(result.get(), with_seed_values);
}

PyObject* SeedLine(PyObject* /*module*/, PyObject* args, PyObject* kwds) {
  static const char* keywords[] = {"process", "line", "seed_values", nullptr};
  PyObject* process = nullptr;
  PyObject* line = nullptr;
  int with_seed_values = 0;
  if (!PyArg_ParseTupleAndKeywords(args, kwds, "OO!|p:seed_line", const_cast<char**>(keywords), &process,
                                   &PyBytes_Type, &line, &with_seed_values)) {
    return nullptr;
  }
  return Guarded([process, line, with_seed_values]() { return SeedLineOf(process, line, with_seed_values != 0); });
}

/// The state of one walk over a block: the block's text (a held buffer), the
/// next line, the lines to hand back untouched, the output lines kept so far
/// and the Counts that every spill is added to as it comes, in input order.
class BlockLoop {
 public:
  /// Holds new references to `process`, `counts` (a Counts) and a buffer of
  /// `block`, and the numbers of `stop_lines` (an iterable of line numbers,
  /// or null); check Ready() before use.
  BlockLoop(PyObject* process, PyObject* block, long first_line_number, PyObject* counts, int messages_fd,
            PyObject* stop_lines)
      : _process(PyRef::Borrow(process)), _counts(PyRef::Borrow(counts)), _line_number(first_line_number),
        _messages_fd(messages_fd) {
    if (!IsCounts(counts)) {
      PyErr_SetString(PyExc_TypeError, "BlockSeeding() takes a KORA.counts.Counts");
      return;
    }
    _with_seed_values = KeepsSeedValues(counts);
    if (stop_lines != nullptr && !ReadStopLines(stop_lines)) return;
    if (PyObject_GetBuffer(block, &_block, PyBUF_SIMPLE) < 0) return;
    _has_block = true;
    // Room for the block's output at once, so that it is not copied while it grows: seeded spills come out
    // about a quarter longer than they came in (1.275 times on the sample and the generated runs).
    _output.reserve(static_cast<std::size_t>(_block.len) / 2 * 3 + 4096);
    _ready = true;
  }

  ~BlockLoop() {
    if (_has_block) PyBuffer_Release(&_block);
  }

  BlockLoop(const BlockLoop&) = delete;
  BlockLoop& operator=(const BlockLoop&) = delete;

  /// Whether the constructor took everything (else the Python error is set).
  bool Ready() const { return _ready; }

  /// The next stop (a new BlockStop), or null: at the block's end without an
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

  /// Appends the output line `line` (bytes, with its newline) of the spill
  /// of `line_number` and adds its counts, read from its text; false with the
  /// Python error set. C++ exceptions pass on.
  bool AppendSpill(long line_number, PyObject* line) {
    const char* const text = PyBytes_AS_STRING(line);
    std::size_t size = static_cast<std::size_t>(PyBytes_GET_SIZE(line));
    std::unique_ptr<Data> data = DirectDataOf(text, size > 0 && text[size - 1] == '\n' ? size - 1 : size);
    if (!data) data = DataOf(line);
    SpillCounts counts;
    if (!CountSpill(*data, _with_seed_values, counts) || !AddSpill(_counts.get(), line_number, counts)) {
      return false;
    }
    _output.append(text, size);
    return true;
  }

  /// A new bytes of the output, or null with the Python error set.
  PyObject* Finish() const {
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

  /// A new BlockStop, taking `payload` over; null with the Python error set.
  static PyObject* Stop(StopKind kind, long line_number, Py_ssize_t start, Py_ssize_t end, PyRef payload) {
    PyRef stop(PyStructSequence_New(block_stop_type));
    if (!stop) return nullptr;
    PyObject* numbers[] = {PyLong_FromLong(kind), PyLong_FromLong(line_number), PyLong_FromSsize_t(start),
                           PyLong_FromSsize_t(end)};
    for (Py_ssize_t field = kKind; field <= kEnd; ++field) {
      PyStructSequence_SET_ITEM(stop.get(), field, numbers[field]);  // a null item is released with the stop
    }
    PyStructSequence_SET_ITEM(stop.get(), kPayload, payload.release());
    if (std::find(std::begin(numbers), std::end(numbers), nullptr) != std::end(numbers)) return nullptr;
    return stop.release();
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

  /// Seeds the line [start, end) of the block as seed_line does, keeps its
  /// output and adds its counts. Returns null without an error, or a stop
  /// (messages are pending), or null with an error that ends the loop.
  PyRef Seed(long line_number, Py_ssize_t start, Py_ssize_t end) {
    const std::size_t kept = _output.size();
    const char* const line = static_cast<const char*>(_block.buf) + start;
    const auto length = static_cast<std::size_t>(end - start);
    try {
      PyRef result = Process(_process.get(), line, length);
      if (!result) return RaisedStop(line_number, start, end);
      if (length > kLargeLine) ReturnFreedMemory();
      std::unique_ptr<Data> owned;
      const Data& data = DataOfResult(result.get(), owned);
      // Room for about the line's output at once: a long line's text is not copied while it grows.
      const std::size_t expected = length / 2 * 3 + 64;
      if (_output.capacity() - kept < expected) _output.reserve(kept + expected);
      AppendText(data, _output);
      _output += '\n';
      SpillCounts counts;
      if (!CountSpill(data, _with_seed_values, counts)) {
        _output.resize(kept);
        return RaisedStop(line_number, start, end);
      }
      if (!AddSpill(_counts.get(), line_number, counts)) return PyRef();
      // A spill that the reader refused keeps the input's own text, with the module's record spliced in.
      if (counts.error) {
        std::optional<std::string> content =
            KeptContent(std::string_view(line, length), std::string_view(_output).substr(kept));
        if (content) {
          _output.resize(kept);
          _output += *content;
        }
      }
    } catch (...) {
      _output.resize(kept);
      SetErrorFromCurrentException("Caught an unknown error during conversion");
      return RaisedStop(line_number, start, end);
    }
    if (_messages_fd >= 0) {
      const off_t written = lseek(_messages_fd, 0, SEEK_CUR);
      if (written < 0) return PyRef(PyErr_SetFromErrno(PyExc_OSError));
      if (written > 0) return PyRef(Stop(kStopMessages, line_number, start, end, PyRef::Borrow(Py_None)));
    }
    return PyRef();
  }

  PyRef _process;
  PyRef _counts;
  bool _with_seed_values = false;
  Py_buffer _block{};
  bool _has_block = false;
  bool _ready = false;
  std::size_t _position = 0;  // of the next line in the block
  long _line_number;          // of the next line
  std::vector<long> _stop_lines;
  std::size_t _next_stop = 0;  // the first of _stop_lines not passed yet
  int _messages_fd;
  std::string _output;
};

/// The Python object of a BlockLoop.
struct BlockSeedingObject {
  PyObject_HEAD
  BlockLoop* loop;  // owned; null when the constructor failed
};

BlockLoop& LoopOf(PyObject* self) { return *reinterpret_cast<BlockSeedingObject*>(self)->loop; }

PyObject* BlockSeedingNew(PyTypeObject* type, PyObject* args, PyObject* kwds) {
  static const char* keywords[] = {"process", "block", "first_line_number", "counts", "messages_fd",
                                   "stop_lines", nullptr};
  PyObject *process = nullptr, *block = nullptr, *counts = nullptr, *stop_lines = nullptr;
  long first_line_number = 1;
  int messages_fd = -1;
  if (!PyArg_ParseTupleAndKeywords(args, kwds, "OOlO|iO:BlockSeeding", const_cast<char**>(keywords), &process,
                                   &block, &first_line_number, &counts, &messages_fd, &stop_lines)) {
    return nullptr;
  }
  PyRef self(type->tp_alloc(type, 0));
  if (!self) return nullptr;
  auto* object = reinterpret_cast<BlockSeedingObject*>(self.get());
  try {
    auto loop = std::make_unique<BlockLoop>(process, block, first_line_number, counts, messages_fd, stop_lines);
    if (!loop->Ready()) return nullptr;
    object->loop = loop.release();
  } catch (...) {
    return SetErrorFromCurrentException("Caught an unknown error during BlockSeeding");
  }
  return self.release();
}

void BlockSeedingDealloc(PyObject* self) {
  PyTypeObject* type = Py_TYPE(self);  // a heap type: its instances hold a reference to it
  delete reinterpret_cast<BlockSeedingObject*>(self)->loop;
  type->tp_free(self);
  Py_DECREF(type);
}

PyObject* BlockSeedingNext(PyObject* self) { return LoopOf(self).Next(); }

PyObject* BlockSeedingAppendSpill(PyObject* self, PyObject* const* args, Py_ssize_t count) {
  if (count != 2 || !PyBytes_Check(args[1])) {
    PyErr_SetString(PyExc_TypeError, "append_spill() takes a line number and bytes");
    return nullptr;
  }
  const long line_number = PyLong_AsLong(args[0]);
  if (line_number == -1 && PyErr_Occurred()) return nullptr;
  PyObject* line = args[1];
  return Guarded([self, line_number, line]() -> PyObject* {
    if (!LoopOf(self).AppendSpill(line_number, line)) return nullptr;
    Py_RETURN_NONE;
  });
}

PyObject* BlockSeedingFinish(PyObject* self, PyObject* /*unused*/) { return LoopOf(self).Finish(); }

PyMethodDef block_seeding_methods[] = {
    {"append_spill", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(BlockSeedingAppendSpill)),
     METH_FASTCALL,
     "append_spill(line_number, output)\n\nAppends `output` (bytes: the output line of the spill of line\n"
     "`line_number`, with its newline) to the output and adds the spill's counts,\n"
     "read from that text, to the counts.\n"},
    {"finish", BlockSeedingFinish, METH_NOARGS, "finish() -> bytes\n\nThe output lines kept, in order.\n"},
    {nullptr, nullptr, 0, nullptr},
};

constexpr const char kBlockSeedingDoc[] =
    "BlockSeeding(process, block, first_line_number, counts, messages_fd=-1,\n"
    "             stop_lines=())\n\n"
    "seed_line(process, line, ...) for every non-blank line of `block` (bytes of\n"
    "whole lines, the first of them line `first_line_number`), walked in place:\n"
    "the output line of every spill is kept and its counts added to `counts` (a\n"
    "KORA.counts.Counts, with the seeds' values when it keeps them) as\n"
    "Counts.add_spill adds them, in input order. Iterating yields the lines left\n"
    "to the caller, each a BlockStop (kind, line_number, start, end, payload),\n"
    "`start` and `end` the line's bytes in `block` without the carriage returns\n"
    "at its end:\n"
    "STOP_LINE (a line whose number is in `stop_lines`, blank or not, not\n"
    "seeded; payload None),\n"
    "STOP_RAISED (seeding the line raised: payload the exception, nothing kept\n"
    "or counted) and STOP_MESSAGES (a spill, kept and counted, after which the\n"
    "file of `messages_fd` is not empty; payload None). A spill whose text the\n"
    "module's reader refused is written as the input's own text with the\n"
    "module's record spliced in (KeptContent). The caller appends the output of\n"
    "the lines it handles with append_spill() (counted from its text).\n";

PyType_Slot block_seeding_slots[] = {
    {Py_tp_doc, const_cast<char*>(kBlockSeedingDoc)},
    {Py_tp_new, reinterpret_cast<void*>(BlockSeedingNew)},
    {Py_tp_dealloc, reinterpret_cast<void*>(BlockSeedingDealloc)},
    {Py_tp_iter, reinterpret_cast<void*>(PyObject_SelfIter)},
    {Py_tp_iternext, reinterpret_cast<void*>(BlockSeedingNext)},
    {Py_tp_methods, block_seeding_methods},
    {0, nullptr},
};

PyType_Spec block_seeding_spec = {
    "KORA._converter.BlockSeeding", sizeof(BlockSeedingObject), 0, Py_TPFLAGS_DEFAULT, block_seeding_slots,
};

/// The type BlockSeeding, made when the module is first initialised and kept
/// for the process's life.
PyObject* block_seeding_type = nullptr;

/// kept_content(line, output): a new bytes object, or None; the arguments are
/// borrowed, their buffers read only during the call.
PyObject* KeptContentOf(PyObject* /*module*/, PyObject* args) {
  const char *line = nullptr, *output = nullptr;
  Py_ssize_t line_size = 0, output_size = 0;
  if (!PyArg_ParseTuple(args, "y#y#:kept_content", &line, &line_size, &output, &output_size)) return nullptr;
  const std::optional<std::string> kept =
      KeptContent(std::string_view(line, static_cast<std::size_t>(line_size)),
                  std::string_view(output, static_cast<std::size_t>(output_size)));
  if (!kept) Py_RETURN_NONE;
  return PyBytes_FromStringAndSize(kept->data(), static_cast<Py_ssize_t>(kept->size()));
}

PyMethodDef engine_functions[] = {
    {"spill_line", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(SpillLine)),
     METH_VARARGS | METH_KEYWORDS,
     "spill_line(spill, seed_values=False) -> (bytes, SpillCounts)\n\n"
     "The text of `spill` (given in any representation) as one line of bytes\n"
     "ending in a newline, the same text as to_json, and its counts for the\n"
     "pipeline's summary, read by name: physics (whether daq_event_type is\n"
     "\"physics_event\"), recon_events, scifi_events, helical_tracks,\n"
     "straight_tracks, seeds, error (the one-line message of this module's last\n"
     "error record, or None), seed_values (None or, with `seed_values`, a list of\n"
     "(tracker, algorithm, state vector, z and momentum z of its track, NaN\n"
     "without one) of every seed) and event_seeds (None or,\n"
     "with `seed_values`, a list of the number of seeds of each SciFi event, in\n"
     "the order of seed_values), tracker0_helical, tracker0_straight,\n"
     "tracker1_helical, tracker1_straight (seeds by tracker and algorithm) and\n"
     "nonfinite_seeds (seeds with a NaN or an infinity in their state vector).\n"
     "Raises ValueError when the spill cannot be converted.\n"},
    {"seed_line", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(SeedLine)),
     METH_VARARGS | METH_KEYWORDS,
     "seed_line(process, line, seed_values=False) -> (bytes, SpillCounts)\n\n"
     "spill_line(process(spill), seed_values) for one line of a run (bytes,\n"
     "without its newline; trailing carriage returns are dropped): the line is\n"
     "read straight into a Data and handed to `process` (a module's bound\n"
     "process method) as a proxy of it; a line that the direct reader does not\n"
     "read is handed over as its text, for the module to read or to answer\n"
     "with its error record. What `process` raises passes on.\n"},
    {"kept_content", KeptContentOf, METH_VARARGS,
     "kept_content(line, output) -> bytes or None\n\n"
     "For a line (bytes) whose text the framework's reader refused, `output`\n"
     "being the module's output for it: the line's document with the record\n"
     "spliced into its own text, as BlockSeeding writes it. None when the\n"
     "module read the spill, or the line is no JSON object.\n"},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

bool AddBlockSeeding(PyObject* module) {
  if (block_stop_type == nullptr) {
    block_stop_type = PyStructSequence_NewType(&stop_desc);
    if (block_stop_type == nullptr) return false;
  }
  if (block_seeding_type == nullptr) {
    block_seeding_type = PyType_FromSpec(&block_seeding_spec);
    if (block_seeding_type == nullptr) return false;
  }
  if (PyModule_AddType(module, block_stop_type) < 0 ||
      PyModule_AddType(module, reinterpret_cast<PyTypeObject*>(block_seeding_type)) < 0 ||
      PyModule_AddFunctions(module, engine_functions) < 0) {
    return false;
  }
  const std::pair<const char*, long> stops[] = {{"STOP_LINE", kStopLine}, {"STOP_RAISED", kStopRaised},
                                                {"STOP_MESSAGES", kStopMessages}};
  for (const auto& [name, value] : stops) {
    if (PyModule_AddIntConstant(module, name, value) < 0) return false;
  }
  return true;
}

}  // namespace KORA::Pipeline
