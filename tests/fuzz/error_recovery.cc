// Fuzz target: the error recovery of the map base, with failures injected at
// random into the conversions, the seeding and the error handler.
//
// An input is a fault plan and a spill:
//   byte 0        the plan's length (low 4 bits), the spill's Python form
//                 (bits 4-5: str, bytes, dict, or a "JsonCpp" capsule) and
//                 whether a proxy carries it instead (bits 6-7, see
//                 ProxySpill: none, a proxy of the Data read from the text,
//                 or a lying proxy, whose Class_Name names another class
//                 than its object's, which must come back as an error record)
//   next bytes    the plan: one byte for each fault point reached, in order;
//                 a byte whose low 3 bits are 0 makes that point throw, its
//                 upper bits choose what (see Throw); once the plan is used
//                 up no point fails
//   the rest      the spill's JSON text, up to its first NUL byte
//
// The fault points, a seam that exists in this executable only:
//   - a test subclass of the mapper, FaultyMapper, overrides what the map
//     classes leave virtual: the seed builders and _process may throw, and
//     HandleException is observed (then run unchanged);
//   - this file defines CppJsonSpillConverter::_convert,
//     JsonCppSpillConverter::_convert and CppErrorHandler::HandleStdExc
//     again. The executable exports them (-rdynamic), so the dynamic linker
//     binds every call of libKoraCpp's, its vtables included, to these
//     definitions, which may throw and otherwise call libKoraCpp's own
//     (found with dlsym(RTLD_NEXT)). libKoraCpp itself is not changed.
//
// Invariants of process_pyobj:
//   - no Python error is left set, whatever happens;
//   - without a failure the result is the spill seeded as without faults;
//   - after a failure the result carries the failure's record under
//     errors["MapCppTrackerPRSeed"], and nothing is written to std::cerr;
//   - an exception leaves only for a non-standard exception from the
//     processing ("MapCppTrackerPRSeed threw an unhandled exception") or a
//     failure injected into the recovery itself, which leaves unchanged after
//     "Unhandled exception" on std::cerr;
//   - no leak, no sanitizer report.
#include "FuzzSupport.hh"  // first: it includes Python.h

#include <dlfcn.h>

#include <iostream>
#include <memory>
#include <new>
#include <sstream>
#include <stdexcept>
#include <typeinfo>

#include <json/value.h>

#include "TPython.h"
#include "framework/api/Exception.hh"
#include "framework/api/NullInputException.hh"
#include "framework/interfaces/Converter/CppJsonSpillConverter.hh"
#include "framework/interfaces/Converter/JsonCppSpillConverter.hh"
#include "framework/interfaces/CppErrorHandler.hh"
#include "framework/interfaces/JsonWrapper.hh"
#include "map/MapCppTrackerPRSeed/MapCppTrackerPRSeed.hh"

using FuzzSupport::Require;

namespace {

/// A non-standard exception, as a careless library might throw.
struct NotAnException {
  int number;
};

/// The faults of one input: which points fail, and what was thrown where.
struct FaultPlan {
  const uint8_t* next = nullptr;
  const uint8_t* end = nullptr;
  bool in_recovery = false;      // inside HandleException
  int recoveries = 0;            // HandleException calls
  int injected = 0;              // faults thrown so far
  int injected_in_recovery = 0;  // ... of them inside HandleException
  bool non_standard_outside = false;
  std::string handled_message;  // the message of the exception HandleException got
  std::string last_in_recovery;  // message of the last fault thrown in HandleException
  bool active = false;
};

FaultPlan gPlan;
int gHookCalls = 0;  // proves that the hooks are reached at all

/// Throws what byte `choice` selects, naming the point `where`.
[[noreturn]] void Throw(uint8_t choice, const char* where) {
  const std::string message = "injected fault " + std::to_string(gPlan.injected) + " at " + where;
  if (gPlan.in_recovery) {
    ++gPlan.injected_in_recovery;
    gPlan.last_in_recovery = message;
  }
  switch ((choice >> 3) % 5) {
    case 0:
      throw KORA::Exceptions::Exception(KORA::Exceptions::recoverable, message, where);
    case 1:
      throw std::runtime_error(message);
    case 2:
      if (gPlan.in_recovery) gPlan.last_in_recovery = std::bad_alloc().what();
      throw std::bad_alloc();
    case 3:
      if (gPlan.in_recovery) gPlan.last_in_recovery = KORA::NullInputException(where).what();
      throw KORA::NullInputException(where);
    default:
      if (!gPlan.in_recovery) gPlan.non_standard_outside = true;
      if (gPlan.in_recovery) gPlan.last_in_recovery = "";
      throw NotAnException{gPlan.injected};
  }
}

/// A fault point: consumes one byte of the plan and throws when it says so.
void FaultPoint(const char* where) {
  ++gHookCalls;
  if (!gPlan.active || gPlan.next == gPlan.end) return;
  const uint8_t choice = *gPlan.next++;
  if ((choice & 7) != 0) return;
  ++gPlan.injected;
  Throw(choice, where);
}

/// libKoraCpp's own definition of the function named `mangled`.
template <class Function>
Function Original(const char* mangled) {
  void* symbol = dlsym(RTLD_NEXT, mangled);
  Require(symbol != nullptr, "libKoraCpp's definition not found", mangled);
  return reinterpret_cast<Function>(symbol);
}

/// The mapper with fault points in what it leaves virtual.
class FaultyMapper : public KORA::MapCppTrackerPRSeed {
 public:
  void HandleException(KORA::Data** data, std::exception* exc,
                       std::string class_name) const override {
    ++gPlan.recoveries;
    // The record holds an Exceptions::Exception's whole message (what() ends at a NUL).
    const auto* kora_exc = dynamic_cast<const KORA::Exceptions::Exception*>(exc);
    gPlan.handled_message = kora_exc != nullptr ? kora_exc->GetMessage() : std::string(exc->what());
    gPlan.in_recovery = true;
    try {
      MapCppTrackerPRSeed::HandleException(data, exc, class_name);
    } catch (...) {
      gPlan.in_recovery = false;
      throw;
    }
    gPlan.in_recovery = false;
  }

 protected:
  void _process(KORA::Data* data) const override {
    FaultPoint("FaultyMapper::_process");
    MapCppTrackerPRSeed::_process(data);
    FaultPoint("FaultyMapper::_process (after)");
  }
  KORA::SciFiSeed* _make_helical_seed(KORA::SciFiHelicalPRTrack* track) const override {
    FaultPoint("FaultyMapper::_make_helical_seed");
    return MapCppTrackerPRSeed::_make_helical_seed(track);
  }
  KORA::SciFiSeed* _make_straight_seed(KORA::SciFiStraightPRTrack* track) const override {
    FaultPoint("FaultyMapper::_make_straight_seed");
    return MapCppTrackerPRSeed::_make_straight_seed(track);
  }
};

void DeleteDocument(PyObject* capsule) {
  delete static_cast<Json::Value*>(PyCapsule_GetPointer(capsule, "JsonCpp"));
}

/// The Python form of the spill `text` that `form` selects, a new reference:
/// 0 str, 1 bytes, 2 the dict json.loads makes of it, 3 a "JsonCpp" capsule
/// (made here: KORA._converter would load a second copy of the module frame).
/// A text that the form cannot hold is given as str (or bytes).
PyRef PythonSpill(const std::string& text, int form) {
  if (form == 1) return PyRef(PyBytes_FromStringAndSize(text.data(), text.size()));
  if (form == 3) {
    try {
      auto document = std::make_unique<Json::Value>(JsonWrapper::StringToJson(text));
      PyRef capsule(PyCapsule_New(document.get(), "JsonCpp", DeleteDocument));
      if (capsule) document.release();
      return capsule;
    } catch (const KORA::Exceptions::Exception&) {
      // not JSON: given as text below
    }
  }
  PyRef str(PyUnicode_DecodeUTF8(text.data(), text.size(), "surrogatepass"));
  if (!str) {
    PyErr_Clear();
    return PyRef(PyBytes_FromStringAndSize(text.data(), text.size()));
  }
  if (form == 2) {
    PyRef json(PyImport_ImportModule("json"));
    PyRef loaded(json ? PyObject_CallMethod(json.get(), "loads", "O", str.get()) : nullptr);
    if (loaded && PyDict_Check(loaded.get())) return loaded;
    PyErr_Clear();
  }
  return str;
}

/// What bits 6-7 of the header ask for.
enum ProxyKind { kNoProxy = 0, kDataProxy = 1, kContainerClaimingData = 2, kDataClaimingContainer = 3 };

/// The containers a lying proxy holds or claims besides Data, chosen by bits 4-5.
const char* const kOtherContainers[] = {"JobHeaderData", "JobFooterData", "RunFooterData", "ImageData"};

/// A new reference to a Python subclass of ROOT.KORA.<holder> whose Class_Name
/// returns "KORA::<claim>"; one class a pair, made once.
PyRef LyingClass(const char* holder, const char* claim) {
  static PyObject* maker = [] {
    PyRef globals(PyDict_New());
    Require(globals && PyDict_SetItemString(globals.get(), "__builtins__", PyEval_GetBuiltins()) == 0,
            "cannot make a namespace");
    PyRef done(PyRun_String(
        "import functools, ROOT\n"
        "@functools.lru_cache(maxsize=None)\n"
        "def lying(holder, claim):\n"
        "    return type('Lying' + holder, (getattr(ROOT.KORA, holder),),\n"
        "                {'__slots__': (), 'Class_Name': lambda self: 'KORA::' + claim})\n",
        Py_file_input, globals.get(), globals.get()));
    if (!done) PyErr_Print();
    PyObject* function = PyDict_GetItemString(globals.get(), "lying");  // borrowed
    Require(done && function != nullptr, "cannot define the lying classes");
    Py_INCREF(function);  // kept for the life of the process
    return function;
  }();
  PyRef made(PyObject_CallFunction(maker, "ss", holder, claim));
  if (!made) PyErr_Print();
  Require(static_cast<bool>(made), "cannot make a lying class", holder);
  return made;
}

/// A new reference to a proxy of a Data owned by Python: the spill read from
/// `text`, or a Data without a spill when the text does not read.
PyRef DataProxy(const std::string& text) {
  std::unique_ptr<KORA::Data> data = FuzzSupport::ReadSpill(text);
  if (!data) data = std::make_unique<KORA::Data>();
  PyRef proxy(TPython::ObjectProxy_FromVoidPtr(data.get(), "KORA::Data", true));
  Require(static_cast<bool>(proxy), "cannot make a proxy of Data");
  data.release();  // now the proxy's
  return proxy;
}

/// The proxy that `kind` asks for, a new reference (null for kNoProxy);
/// `which` (0-3) picks the other container of a lying proxy.
PyRef ProxySpill(const std::string& text, int kind, int which) {
  const char* other = kOtherContainers[which];
  switch (kind) {
    case kDataProxy:
      return DataProxy(text);
    case kContainerClaimingData: {
      PyRef proxy(PyObject_CallNoArgs(LyingClass(other, "Data").get()));  // a new, empty container
      Require(static_cast<bool>(proxy), "cannot make a lying proxy", other);
      return proxy;
    }
    case kDataClaimingContainer: {
      PyRef proxy = DataProxy(text);
      Require(PyObject_SetAttrString(proxy.get(), "__class__", LyingClass("Data", other).get()) == 0,
              "cannot re-class a proxy of Data", other);
      return proxy;
    }
    default:
      return PyRef();
  }
}

/// The records of the module in `data`'s spill (null when there are none).
const Json::Value* RecordsOf(const KORA::Data& data) {
  const Json::Value& errors = data.GetSpill()->GetErrors();
  if (!errors.isObject()) return nullptr;
  const char* key = "MapCppTrackerPRSeed";
  return errors.find(key, key + std::strlen(key));
}

/// What the processing gives without faults: the seeded spill's text, or
/// empty when the text does not read.
std::string SeededWithoutFaults(const std::string& text) {
  std::unique_ptr<KORA::Data> data = FuzzSupport::ReadSpill(text);
  if (!data) return "";
  KORA::MapCppTrackerPRSeed().process(data.get());
  return FuzzSupport::WriteSpill(*data);
}

}  // namespace

// --- The replaced definitions of libKoraCpp (see the head of this file).

namespace KORA {

Json::Value* CppJsonSpillConverter::_convert(const Data* input) const {
  using Function = Json::Value* (*)(const CppJsonSpillConverter*, const Data*);
  static const auto original = Original<Function>("_ZNK4KORA21CppJsonSpillConverter8_convertEPKNS_4DataE");
  FaultPoint("CppJsonSpillConverter::_convert");
  return original(this, input);
}

Data* JsonCppSpillConverter::_convert(const Json::Value* input) const {
  using Function = Data* (*)(const JsonCppSpillConverter*, const Json::Value*);
  static const auto original = Original<Function>("_ZNK4KORA21JsonCppSpillConverter8_convertEPKN4Json5ValueE");
  FaultPoint("JsonCppSpillConverter::_convert");
  return original(this, input);
}

Json::Value CppErrorHandler::HandleStdExc(Json::Value spill, std::exception& exc, std::string class_name) {
  using Function = Json::Value (*)(CppErrorHandler*, Json::Value, std::exception&, std::string);
  static const auto original = Original<Function>(
      "_ZN4KORA15CppErrorHandler12HandleStdExcEN4Json5ValueERSt9exceptionNSt7__cxx1112basic_stringIcSt11char_"
      "traitsIcESaIcEEE");
  FaultPoint("CppErrorHandler::HandleStdExc");
  return original(this, std::move(spill), exc, std::move(class_name));
}

}  // namespace KORA

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
  FuzzSupport::SilenceOutput();
  FuzzSupport::StartPython();
  // The hooks must be what libKoraCpp's callers reach, or nothing is injected.
  SeededWithoutFaults("{}");
  Require(gHookCalls >= 2, "the converters of libKoraCpp are not replaced by the fault points");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  FuzzSupport::ByteReader reader(bytes, size);
  const uint8_t header = reader.Next();
  std::string plan;
  for (int i = 0; i < (header & 15); ++i) plan += static_cast<char>(reader.Next());
  // A Python text is read up to its first NUL; every form gets that part.
  std::string text = reader.Rest();
  text = text.substr(0, text.find('\0'));
  const std::string expected = SeededWithoutFaults(text);

  const int proxy_kind = (header >> 6) & 3;
  const bool lying = proxy_kind == kContainerClaimingData || proxy_kind == kDataClaimingContainer;
  PyRef spill = proxy_kind == kNoProxy ? PythonSpill(text, (header >> 4) & 3)
                                       : ProxySpill(text, proxy_kind, (header >> 4) & 3);
  Require(static_cast<bool>(spill) && !PyErr_Occurred(), "cannot make the Python spill");

  gPlan = FaultPlan();
  gPlan.next = reinterpret_cast<const uint8_t*>(plan.data());
  gPlan.end = gPlan.next + plan.size();
  gPlan.active = true;
  FaultyMapper mapper;
  std::ostringstream error_stream;
  std::streambuf* const old_error = std::cerr.rdbuf(error_stream.rdbuf());
  PyRef result;
  std::string escaped;  // what() of an exception that left, "<non-standard>", or empty
  bool left = false;
  try {
    result = PyRef(mapper.process_pyobj(spill.get()));
  } catch (const std::bad_alloc& error) {
    left = true, escaped = error.what();
  } catch (const std::exception& error) {
    left = true, escaped = error.what();
  } catch (...) {
    left = true, escaped = "";
  }
  std::cerr.rdbuf(old_error);
  gPlan.active = false;
  Require(!PyErr_Occurred(), "process_pyobj left a Python error set");
  const std::string printed = error_stream.str();

  if (left) {
    if (gPlan.injected_in_recovery > 0 && gPlan.recoveries > 0) {
      Require(printed == "Unhandled exception\n", "a failed recovery is not reported once", printed);
      Require(escaped == gPlan.last_in_recovery, "the recovery's failure did not leave unchanged",
              escaped + " / " + gPlan.last_in_recovery);
    } else {
      Require(gPlan.non_standard_outside, "an exception left process_pyobj", escaped);
      Require(escaped == "MapCppTrackerPRSeed threw an unhandled exception", "wrong message", escaped);
    }
    return 0;
  }

  Require(static_cast<bool>(result) && TPython::ObjectProxy_Check(result.get()), "no proxy returned");
  const auto* data = static_cast<const KORA::Data*>(TPython::ObjectProxy_AsVoidPtr(result.get()));
  Require(data != nullptr && data->GetSpill() != nullptr, "the proxy holds no spill");
  Require(printed.empty(), "a recovered failure printed to std::cerr", printed);
  Require(!lying || gPlan.recoveries > 0, "a lying proxy was read as the class it claims");
  if (gPlan.recoveries == 0) {
    Require(!expected.empty(), "a spill that does not read came back without a record", text);
    Require(FuzzSupport::WriteSpill(*data) == expected, "without a failure, the result differs");
    return 0;
  }
  const Json::Value* records = RecordsOf(*data);
  Require(records != nullptr && records->isArray() && !records->empty(), "no error record");
  const Json::Value& record = (*records)[records->size() - 1];
  Require(record.isObject() && record.get("message", Json::Value()).asString() == gPlan.handled_message,
          "the last record is not the failure's", JsonWrapper::JsonToString(*records));
  Require(record.get("type", Json::Value()).isString(), "the record has no type");
  Require(!lying || gPlan.injected > 0 ||
              record.get("message", Json::Value()).asString() == "Failed to do the lazy conversion",
          "a lying proxy is not refused as a proxy of another class", JsonWrapper::JsonToString(*records));
  return 0;
}
