#include "python/KORA/native/ModuleChain.hh"

#include <structmember.h>

#include <chrono>
#include <memory>
#include <string>
#include <typeinfo>
#include <vector>

#include <json/value.h>

#include "TPyObjectProxy.h"
#include "framework/api/PyObjectWrapper.hh"
#include "framework/interfaces/DataStructure/Data.hh"
#include "framework/interfaces/DataStructure/Spill.hh"
#include "python/KORA/native/Conversions.hh"
#include "python/KORA/native/Guarded.hh"

namespace KORA::Pipeline {
namespace {

/// One module of a chain: its bound process method, the name its error
/// records go under, whether it is a C++ map module, and what it did since
/// the statistics were last taken.
struct Step {
  PyRef process;
  std::string record_name;
  bool native = false;
  long long spills = 0;
  long long failures = 0;
  double seconds = 0.0;
};

/// The Data that `spill` (borrowed) holds when it is a proxy of an object
/// that is a Data, else null. Read from the proxy's record, whatever its
/// Class_Name says (that is the business of the module that unwraps it): a
/// few instructions, where BorrowedData calls Class_Name through Python.
const Data* HeldData(PyObject* spill) {
  return static_cast<const Data*>(TPyObjectProxy::AddressAs(spill, typeid(Data)));
}

/// The number of records under `name` in the errors of `spill` when it holds
/// a Data (read in place), else -1.
long long ErrorRecords(PyObject* spill, const std::string& name) {
  const Data* data = HeldData(spill);
  if (data == nullptr) return -1;
  const Spill* content = data->GetSpill();
  if (content == nullptr) return 0;
  const Json::Value& errors = content->GetErrors();
  if (!errors.isObject()) return 0;
  const Json::Value* records = errors.find(name.data(), name.data() + name.size());
  return records != nullptr && records->isArray() ? static_cast<long long>(records->size()) : 0;
}

/// A new proxy of a new Data read from `spill` (borrowed, any
/// representation), or null with the Python error set (a ValueError for a
/// spill that cannot be read).
PyObject* ProxyOf(PyObject* spill) {
  return Guarded([spill]() {
    // wrap_root_object_proxy takes the Data over, also when it throws.
    return PyObjectWrapper::wrap_root_object_proxy<Data>(DataOf(spill).release(), "KORA::Data");
  });
}

/// The Python object of a chain.
struct ModuleChainObject {
  PyObject_HEAD
  vectorcallfunc vectorcall;
  std::vector<Step>* steps;  // owned; null when the constructor failed
  PyObject* recover;         // recover(index, given, error[, returned]) -> spill
};

ModuleChainObject* AsChain(PyObject* self) { return reinterpret_cast<ModuleChainObject*>(self); }

/// The error set now, as an exception object (a new reference; never null).
PyRef FetchedError() {
  PyObject *type = nullptr, *value = nullptr, *traceback = nullptr;
  PyErr_Fetch(&type, &value, &traceback);
  PyErr_NormalizeException(&type, &value, &traceback);
  if (traceback != nullptr && value != nullptr) PyException_SetTraceback(value, traceback);
  Py_XDECREF(type);
  Py_XDECREF(traceback);
  return value != nullptr ? PyRef(value) : PyRef::Borrow(Py_None);
}

/// The spill that the Python module `index` makes of `given`: its result as a
/// proxy, or, when it raised an Exception or returned what is no spill, what
/// recover(index, given, error[, returned]) makes of it (`failed` set). Null
/// with the error set for what passes on (a BaseException that is no
/// Exception, a failed recovery).
PyRef PythonStep(ModuleChainObject* chain, Step& step, Py_ssize_t index, PyObject* given, bool& failed) {
  PyRef result(PyObject_CallOneArg(step.process.get(), given));
  PyRef returned;  // what it returned, when that is no spill
  // A text that no reader reads, handed back as it came, goes on as it is: the module left it alone.
  if (result && result.get() != given && HeldData(result.get()) == nullptr) {
    returned = std::move(result);
    result = PyRef(ProxyOf(returned.get()));
    if (!result && !PyErr_ExceptionMatches(PyExc_ValueError) && !PyErr_ExceptionMatches(PyExc_TypeError)) {
      return PyRef();
    }
  }
  if (result) return result;
  if (!PyErr_ExceptionMatches(PyExc_Exception)) return PyRef();  // a signal's, KeyboardInterrupt, SystemExit
  const PyRef error = FetchedError();
  const PyRef number(PyLong_FromSsize_t(index));
  if (!number) return PyRef();
  failed = true;
  PyObject* args[] = {number.get(), given, error.get(), returned.get()};
  return PyRef(PyObject_Vectorcall(chain->recover, args, returned ? 4 : 3, nullptr));
}

/// chain(spill): `spill` (borrowed) through every module in order; a new
/// reference to the last result, or null with the error that passes on.
PyObject* ChainCall(PyObject* self, PyObject* const* args, std::size_t nargsf, PyObject* kwnames) {
  if (PyVectorcall_NARGS(nargsf) != 1 || kwnames != nullptr) {
    PyErr_SetString(PyExc_TypeError, "a ModuleChain takes one spill");
    return nullptr;
  }
  ModuleChainObject* chain = AsChain(self);
  PyRef spill = PyRef::Borrow(args[0]);
  Py_ssize_t index = 0;
  for (Step& step : *chain->steps) {
    const auto started = std::chrono::steady_clock::now();
    if (!step.native && HeldData(spill.get()) == nullptr) {
      // A text the direct reader declined: read for a Python module, or, when no reader reads it, given as it is.
      PyRef read(ProxyOf(spill.get()));
      if (read) {
        spill = std::move(read);
      } else if (PyErr_ExceptionMatches(PyExc_ValueError)) {
        PyErr_Clear();
      } else {
        return nullptr;
      }
    }
    const long long before = ErrorRecords(spill.get(), step.record_name);
    bool failed = false;
    PyRef result = step.native ? PyRef(PyObject_CallOneArg(step.process.get(), spill.get()))
                               : PythonStep(chain, step, index, spill.get(), failed);
    if (!result) return nullptr;
    if (ErrorRecords(result.get(), step.record_name) > (before < 0 ? 0 : before)) failed = true;
    spill = std::move(result);
    step.spills += 1;
    step.failures += failed ? 1 : 0;
    step.seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    ++index;
  }
  return spill.release();
}

PyObject* ChainNew(PyTypeObject* type, PyObject* args, PyObject* kwds) {
  static const char* keywords[] = {"steps", "recover", nullptr};
  PyObject *steps = nullptr, *recover = nullptr;
  if (!PyArg_ParseTupleAndKeywords(args, kwds, "OO:ModuleChain", const_cast<char**>(keywords), &steps, &recover)) {
    return nullptr;
  }
  const PyRef items(PySequence_Fast(steps, "ModuleChain() takes a sequence of (process, record_name, native)"));
  if (!items) return nullptr;
  PyRef self(type->tp_alloc(type, 0));
  if (!self) return nullptr;
  ModuleChainObject* chain = AsChain(self.get());
  chain->vectorcall = ChainCall;
  chain->recover = Py_NewRef(recover);
  try {
    auto built = std::make_unique<std::vector<Step>>();
    const Py_ssize_t size = PySequence_Fast_GET_SIZE(items.get());
    for (Py_ssize_t index = 0; index < size; ++index) {
      PyObject *process = nullptr, *name = nullptr;
      int native = 0;
      if (!PyArg_ParseTuple(PySequence_Fast_GET_ITEM(items.get(), index), "OUp:ModuleChain", &process, &name,
                            &native)) {
        return nullptr;
      }
      const char* text = PyUnicode_AsUTF8(name);
      if (text == nullptr) return nullptr;
      Step step;
      step.process = PyRef::Borrow(process);
      step.record_name = text;
      step.native = native != 0;
      built->push_back(std::move(step));
    }
    chain->steps = built.release();
  } catch (...) {
    return SetErrorFromCurrentException("Caught an unknown error during ModuleChain");
  }
  return self.release();
}

int ChainTraverse(PyObject* self, visitproc visit, void* arg) {
  Py_VISIT(Py_TYPE(self));
  ModuleChainObject* chain = AsChain(self);
  Py_VISIT(chain->recover);
  if (chain->steps != nullptr) {
    for (const Step& step : *chain->steps) Py_VISIT(step.process.get());
  }
  return 0;
}

int ChainClear(PyObject* self) {
  ModuleChainObject* chain = AsChain(self);
  Py_CLEAR(chain->recover);
  delete chain->steps;  // drops the references to the process methods
  chain->steps = nullptr;
  return 0;
}

void ChainDealloc(PyObject* self) {
  PyTypeObject* type = Py_TYPE(self);  // a heap type: its instances hold a reference to it
  PyObject_GC_UnTrack(self);
  ChainClear(self);
  type->tp_free(self);
  Py_DECREF(type);
}

/// take_statistics(): a new list of (spills, failures, seconds) of each
/// module since the last take, which starts them again from zero.
PyObject* ChainTakeStatistics(PyObject* self, PyObject* /*unused*/) {
  ModuleChainObject* chain = AsChain(self);
  PyRef taken(PyList_New(0));
  if (!taken) return nullptr;
  for (Step& step : *chain->steps) {
    const PyRef row(Py_BuildValue("(LLd)", step.spills, step.failures, step.seconds));
    if (!row || PyList_Append(taken.get(), row.get()) < 0) return nullptr;
  }
  for (Step& step : *chain->steps) {
    step.spills = step.failures = 0;
    step.seconds = 0.0;
  }
  return taken.release();
}

PyMethodDef chain_methods[] = {
    {"take_statistics", ChainTakeStatistics, METH_NOARGS,
     "take_statistics() -> list\n\n(spills, failures, seconds) of each module since the last take, in order.\n"},
    {nullptr, nullptr, 0, nullptr},
};

PyMemberDef chain_members[] = {
    {"__vectorcalloffset__", T_PYSSIZET, offsetof(ModuleChainObject, vectorcall), READONLY, nullptr},
    {nullptr, 0, 0, 0, nullptr},
};

constexpr const char kChainDoc[] =
    "ModuleChain(steps, recover)\n\n"
    "Calling it with a spill passes the spill through the modules of `steps`, a\n"
    "sequence of (process, record_name, native): each one's bound process\n"
    "method, the name of its error records and whether it is a C++ map module.\n"
    "A Python module is given a proxy of \"KORA::Data\" (a text that no reader\n"
    "reads as it is), and what it returns is read into one (what it was given,\n"
    "handed back, goes on as it is); when it raises an\n"
    "Exception, or returns what is no spill, recover(index, given, error) or\n"
    "recover(index, given, error, returned) makes the spill that goes on.\n"
    "What a C++ module raises passes on. A module failed on a spill when it\n"
    "raised or returned no spill, or when the spill it returned holds more\n"
    "records under its name than the one it was given.\n";

PyType_Slot chain_slots[] = {
    {Py_tp_doc, const_cast<char*>(kChainDoc)},
    {Py_tp_new, reinterpret_cast<void*>(ChainNew)},
    {Py_tp_dealloc, reinterpret_cast<void*>(ChainDealloc)},
    {Py_tp_traverse, reinterpret_cast<void*>(ChainTraverse)},
    {Py_tp_clear, reinterpret_cast<void*>(ChainClear)},
    {Py_tp_call, reinterpret_cast<void*>(PyVectorcall_Call)},
    {Py_tp_methods, chain_methods},
    {Py_tp_members, chain_members},
    {0, nullptr},
};

PyType_Spec chain_spec = {
    "KORA._converter.ModuleChain", sizeof(ModuleChainObject), 0,
    Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_GC | Py_TPFLAGS_HAVE_VECTORCALL, chain_slots,
};

/// The type ModuleChain, made when the module is first initialised and kept
/// for the process's life.
PyObject* chain_type = nullptr;

}  // namespace

bool FirstModuleTakesItsInput(PyObject* process) {
  if (chain_type == nullptr || !Py_IS_TYPE(process, reinterpret_cast<PyTypeObject*>(chain_type))) return false;
  const std::vector<Step>* steps = AsChain(process)->steps;
  return steps != nullptr && !steps->empty() && steps->front().native &&
         PyCFunction_Check(steps->front().process.get());
}

bool AddModuleChain(PyObject* module) {
  if (chain_type == nullptr) {
    chain_type = PyType_FromSpec(&chain_spec);
    if (chain_type == nullptr) return false;
  }
  return PyModule_AddType(module, reinterpret_cast<PyTypeObject*>(chain_type)) == 0;
}

}  // namespace KORA::Pipeline
