#include "framework/converter/PyDictStringConverter.hh"  // first: it includes Python.h

#include <climits>
#include <cstdint>
#include <utility>
#include <vector>

#include "framework/api/Exception.hh"
#include "framework/interfaces/JsonWrapper.hh"
#include "framework/interfaces/StackRoom.hh"
#include "framework/python/PyRef.hh"

namespace KORA {
namespace {

/// The failure `message`; the Python error of the failed call, if any, is
/// cleared first, as the exception reports it.
Exceptions::Exception Failure(const char* message) {
  PyErr_Clear();
  return Exceptions::Exception(Exceptions::recoverable, message, "PyDictStringConverter::_convert");
}

/// Levels of recursion that dumps is given on top of the interpreter's
/// current limit: the deepest nesting the JSON reader accepts, and a few for
/// the json module's own calls.
constexpr int kDumpsHeadroom = JsonWrapper::kNestingLimit + 64;

/// Raises the interpreter's recursion limit by `levels` while it lives.
/// Python's json module counts each level of nesting against that limit, so
/// without it a dictionary nested as deep as the reader accepts fails in
/// dumps, and earlier the deeper the caller's own stack. Undone by taking the
/// same amount off again, so that raises of conversions that nest or overlap
/// (dumps may run Python code, which may switch threads) undo each other in
/// any order.
class RecursionHeadroom {
 public:
  explicit RecursionHeadroom(int levels)
      : _levels(Py_GetRecursionLimit() <= INT_MAX - levels ? levels : 0) {
    Py_SetRecursionLimit(Py_GetRecursionLimit() + _levels);
  }
  RecursionHeadroom(const RecursionHeadroom&) = delete;
  RecursionHeadroom& operator=(const RecursionHeadroom&) = delete;
  ~RecursionHeadroom() {
    const int limit = Py_GetRecursionLimit();
    if (limit > _levels) {
      Py_SetRecursionLimit(limit - _levels);
    }
  }

 private:
  const int _levels;
};

// --- The stack dumps takes: a level of C recursion for each level of the
// dictionary, which Python counts against its recursion limit only.

/// The stack left where dumps last called Probe.
std::size_t probed_left = 0;

PyObject* Probe(PyObject* /*self*/, PyObject* /*object*/) {
  probed_left = StackRoom::Left();
  Py_RETURN_NONE;
}

PyMethodDef probe_method = {"probe", Probe, METH_O, nullptr};

/// The stack a level of `dumps` takes, measured once: dumps of lists nested
/// around an object it cannot write calls `default` (Probe) at the
/// innermost level, two depths apart. A generous figure when it cannot be
/// measured; no Python error is left set.
std::size_t DumpsLevel(PyObject* dumps) {
  // Set under the interpreter's lock, without a guard of its own: dumps runs
  // Python code, which may hand the lock to a thread that comes here too.
  static std::size_t measured = 0;
  if (measured != 0) return measured;
  measured = [dumps]() -> std::size_t {
    constexpr int kShallow = 8, kDeep = 72;
    constexpr std::size_t kUnmeasured = 4096;
    const PyRef probe(PyCFunction_New(&probe_method, nullptr));
    const PyRef keywords(probe ? Py_BuildValue("{s:O}", "default", probe.get()) : nullptr);
    std::size_t left[2] = {0, 0};
    for (int run = 0; run < 2 && keywords; ++run) {
      PyRef value(PyObject_CallNoArgs(reinterpret_cast<PyObject*>(&PyBaseObject_Type)));
      for (int level = 0; value && level < (run == 0 ? kShallow : kDeep); ++level) {
        PyRef list(PyList_New(1));
        if (list) PyList_SET_ITEM(list.get(), 0, value.release());  // steals it
        value = std::move(list);
      }
      const PyRef args(value ? PyTuple_Pack(1, value.get()) : nullptr);
      probed_left = 0;
      const PyRef text(args ? PyObject_Call(dumps, args.get(), keywords.get()) : nullptr);
      left[run] = text ? probed_left : 0;
    }
    PyErr_Clear();
    if (left[0] == 0 || left[1] >= left[0] || left[0] == SIZE_MAX) return kUnmeasured;
    return (left[0] - left[1] + kDeep - kShallow - 1) / (kDeep - kShallow);
  }();
  return measured;
}

/// Whether the containers of `dict` (dictionaries, lists, tuples, as dumps
/// walks them) nest deeper than `levels`. Walks with a stack of its own and
/// runs no Python code: the objects are borrowed.
bool NestsDeeper(PyObject* dict, std::size_t levels) {
  std::vector<std::pair<PyObject*, std::size_t>> pending{{dict, 1}};
  while (!pending.empty()) {
    const auto [object, level] = pending.back();
    pending.pop_back();
    const bool container = PyDict_Check(object) || PyList_Check(object) || PyTuple_Check(object);
    if (!container) continue;
    if (level > levels) return true;
    if (PyDict_Check(object)) {
      Py_ssize_t position = 0;
      PyObject* key = nullptr;
      PyObject* value = nullptr;
      while (PyDict_Next(object, &position, &key, &value)) pending.emplace_back(value, level + 1);
    } else {
      const Py_ssize_t size = PySequence_Fast_GET_SIZE(object);
      PyObject** items = PySequence_Fast_ITEMS(object);
      for (Py_ssize_t index = 0; index < size; ++index) pending.emplace_back(items[index], level + 1);
    }
  }
  return false;
}

}  // namespace

std::string* PyDictStringConverter::_convert(const PyObject* input) const {
  // The Python API takes no const object; nothing below changes the input.
  PyObject* dict = const_cast<PyObject*>(input);
  if (!PyDict_Check(dict)) {
    throw Failure("PyDict was NULL");
  }
  PyRef dumps;
  {
    PyRef json_module(PyImport_ImportModule("json"));
    if (!json_module) {
      throw Failure("Failed to import json");
    }
    dumps.reset(PyObject_GetAttrString(json_module.get(), "dumps"));
  }
  if (!dumps || !PyCallable_Check(dumps.get())) {
    throw Failure("Failed to get dumps function");
  }
  // Where the stack left would not hold dumps as deep as the recursion limit
  // lets it go, a dictionary nested deeper than the stack holds is refused as
  // one that dumps cannot write.
  const auto deepest = static_cast<std::size_t>(Py_GetRecursionLimit()) + kDumpsHeadroom;
  const std::size_t levels = StackRoom::Levels(DumpsLevel(dumps.get()));
  if (levels < deepest && NestsDeeper(dict, levels)) {
    throw Failure("Failed to extract string from dumps output");
  }
  PyRef result;
  {
    // A dictionary nested deeper than the headroom still fails here, as
    // dumps' RecursionError; one within it but past the reader's limit is
    // refused by the reader.
    const RecursionHeadroom headroom(kDumpsHeadroom);
    result.reset(PyObject_CallFunction(dumps.get(), "O", dict));
  }
  dumps.reset();
  if (!result || !PyUnicode_Check(result.get())) {
    throw Failure("Failed to extract string from dumps output");
  }
  const char* text = PyUnicode_AsUTF8(result.get());  // borrowed from result
  if (text == nullptr) {
    throw Failure("Failed to extract string from dumps output");
  }
  return new std::string(text);
}

}  // namespace KORA
