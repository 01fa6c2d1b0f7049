// Processing a spill given as a Python object: every representation gives
// the same seeded spill, and failures come back as error records.
#include "ModuleTestSupport.h"  // first: it includes Python.h

#include <stdexcept>

#include <json/value.h>

#include "TPyObjectProxy.h"
#include "TPython.h"
#include "framework/api/Exception.hh"
#include "framework/api/PyObjectWrapper.hh"
#include "framework/converter/ConverterFactory.hh"
#include "framework/interfaces/JsonWrapper.hh"
#include "framework/interfaces/Squeak.hh"
#include "map/MapCppTrackerPRSeed/MapCppTrackerPRSeed.hh"

namespace {

using namespace KORA;  // NOLINT: the test reads as the framework's code
using ModuleTest::Evaluate;

/// The Data held by the proxy `result` (borrowed from it).
Data* DataOf(PyObject* result) {
  EXPECT_TRUE(TPython::ObjectProxy_Check(result));
  // Null for a proxy whose Data has been taken over, which the representation test relies on.
  return static_cast<Data*>(TPython::ObjectProxy_AsVoidPtr(result));
}

/// The error records of `class_name` in `data`'s spill.
Json::Value Records(const Data& data, const std::string& class_name = "MapCppTrackerPRSeed") {
  // This find() takes the key as a begin and end pointer and returns null for a missing member.
  const Json::Value* records =
      data.GetSpill()->GetErrors().find(class_name.data(), class_name.data() + class_name.size());
  // A missing list becomes a null value of size 0, so a caller's check for one record fails
  // cleanly.
  return records != nullptr ? *records : Json::Value();
}

// Gives each test one unseeded spill, both as Data and as JSON text: a single recon event with a
// helical track in tracker 1 and a straight one in tracker 2. The Python base class also fails a
// test that leaves an error pending.
class ProcessPyobj : public ModuleTest::PythonTest {
 protected:
  void SetUp() override {
    ModuleTest::EventSpec event;
    event.helical = {{1, 2, 3, 4, 5, 10, 1, -1}};
    event.straight = {{1, 2, 3, 4, 5, 10, 2, 0}};
    _spill = ModuleTest::MakeData("physics_event", {event});
    // Written before any processing, so inputs built from this text contain no seeds.
    _text = ModuleTest::JsonTextOf(*_spill);
  }

  /// Processes `input`, checks its reference count is unchanged, and returns
  /// the result (a new reference).
  PyRef Process(PyObject* input) {
    // A reference leaked or dropped once too often shows up as a changed count. The result is
    // still alive at the comparison, so it may not hold on to the input either.
    const Py_ssize_t refcount = Py_REFCNT(input);
    PyRef result(_mapper.process_pyobj(input));
    EXPECT_EQ(Py_REFCNT(input), refcount);
    EXPECT_TRUE(result);
    EXPECT_FALSE(PyErr_Occurred());
    return result;
  }

  MapCppTrackerPRSeed _mapper;
  std::unique_ptr<Data> _spill;
  std::string _text;
};

// The first input's result sets the expected text and the later ones must match it exactly. The
// two proxies have to stay last, handed-over one first, because the checks after the loop find
// them by position.
TEST_F(ProcessPyobj, EveryRepresentationGivesTheSameSeededSpill) {
  Json::Value document = JsonWrapper::StringToJson(_text);
  std::vector<std::pair<const char*, PyRef>> inputs;
  PyRef text(PyUnicode_FromString(_text.c_str()));
  inputs.emplace_back("dict", Evaluate("__import__('json').loads(text)", "text", text.get()));
  inputs.emplace_back("str", PyRef::Borrow(text.get()));
  inputs.emplace_back("bytes", PyRef(PyBytes_FromString(_text.c_str())));
  // The capsule holds a bare pointer to the local `document` and has no destructor, so Python
  // never frees it and `document` has to outlive the capsule.
  inputs.emplace_back("capsule", PyRef(PyCapsule_New(&document, "JsonCpp", nullptr)));
  // A proxy whose maker hands its Data over: taken and seeded, not copied.
  inputs.emplace_back("handed-over proxy",
                      PyRef(TPython::ObjectProxy_FromVoidPtr(new Data(*_spill), "KORA::Data", true)));
  // Marks the entry just added, so it must come before the next emplace_back changes what back()
  // refers to.
  TPyObjectProxy::HandOver(inputs.back().second.get());
  inputs.emplace_back("proxy", PyRef(TPython::ObjectProxy_FromVoidPtr(new Data(*_spill), "KORA::Data", true)));

  std::string expected;
  for (auto& [name, input] : inputs) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(input);
    PyRef result = Process(input.get());
    ASSERT_TRUE(result);
    ASSERT_NE(result.get(), input.get());
    Data* data = DataOf(result.get());
    ASSERT_NE(data, nullptr);
    SciFiEvent* scifi = ModuleTest::ScifiEventOf(*data, 0);
    const std::vector<SciFiSeed*> seeds = scifi->seeds();
    ASSERT_EQ(seeds.size(), 2u);
    // Compares pointers: each seed must refer to the track in its own result, not to one in the
    // input. The helical track's seed comes first.
    EXPECT_EQ(seeds[0]->getSourceTrack(), scifi->helical_tracks()[0]);
    EXPECT_EQ(seeds[1]->getSourceTrack(), scifi->straight_tracks()[0]);
    if (expected.empty()) {
      expected = ModuleTest::JsonTextOf(*data);
    } else {
      EXPECT_EQ(ModuleTest::JsonTextOf(*data), expected);
    }
  }
  // The proxied Data was copied, not processed in place; the handed-over one was taken.
  Data* proxied = DataOf(inputs.back().second.get());
  // Still without seeds after its turn in the loop, which shows that the mapper worked on a copy.
  EXPECT_TRUE(ModuleTest::ScifiEventOf(*proxied, 0)->seeds().empty());
  EXPECT_EQ(DataOf(inputs[inputs.size() - 2].second.get()), nullptr);
}

/// An input that cannot be used and the message its error record carries.
struct Unusable {
  // Becomes the suffix of the test's name, so it must be unique and made of letters and digits.
  const char* name;
  // A Python expression that may use the name ROOT.
  const char* code;
  // Null where the wording is left open; the number of records is checked regardless.
  const char* message;
};

class UnusableInput : public ProcessPyobj, public ::testing::WithParamInterface<Unusable> {};

TEST_P(UnusableInput, GivesAnEmptySpillWithTheErrorRecord) {
  // The lambda binds ROOT for the expression: "3" becomes "(lambda ROOT: 3)(__import__('ROOT'))",
  // which evaluates to 3.
  PyRef input = Evaluate(std::string("(lambda ROOT: ") + GetParam().code + ")(__import__('ROOT'))");
  ASSERT_TRUE(input);
  PyRef result = Process(input.get());
  ASSERT_TRUE(result);
  Data* data = DataOf(result.get());
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(data->GetSpill()->GetReconEvents(), nullptr);
  const Json::Value records = Records(*data);
  ASSERT_EQ(records.size(), 1u);
  if (GetParam().message != nullptr) {
    EXPECT_EQ(records[0].get("message", "").asString(), GetParam().message);
  }
}

// The inputs fail at different stages. The doubled backslash leaves the escape to Python, which
// builds a string that cannot be encoded as UTF-8. {1} is a set, which json.dumps refuses, while
// '[1, 2]' is valid JSON but no object.
INSTANTIATE_TEST_SUITE_P(
    Table, UnusableInput,
    ::testing::Values(
        Unusable{"Int", "3", "Could not parse PyObject as a valid data type"},
        Unusable{"LoneSurrogate", "'\\ud800'", "Could not parse PyObject as a valid data type"},
        Unusable{"SpillProxy", "ROOT.KORA.Spill()", "Failed to do the lazy conversion"},
        Unusable{"NullProxy", "ROOT.MakeNullPointer('KORA::Data')", "Failed to do the lazy conversion"},
        Unusable{"RunHeaderProxy", "ROOT.KORA.RunHeaderData()",
                 "Attempt to make disallowed conversion between types"},
        Unusable{"UnserialisableDict", "{'run_number': {1}}",
                 "Failed to extract string from dumps output"},
        Unusable{"NotASpill", "'[1, 2]'", nullptr}),
    [](const ::testing::TestParamInfo<Unusable>& info) { return std::string(info.param.name); });

TEST_F(ProcessPyobj, RefusalIsLoggedWithItsStackTraceAtLevelZero) {
  std::ostringstream log;
  Squeak::setVerboseLevel(0);
  Squeak::setOutput(Squeak::debug, log);
  PyRef input = Evaluate("__import__('ROOT').KORA.JobHeaderData()");
  ASSERT_TRUE(input);
  PyRef result = Process(input.get());
  // Restored before the checks, while the local `log` still exists, so later tests do not write to
  // it.
  Squeak::setDefaults();
  EXPECT_EQ(log.str().rfind("Stack trace:", 0), 0u) << log.str();
  // Longer than the heading alone, so at least something of the trace follows it.
  EXPECT_GT(log.str().size(), std::string("Stack trace:\n").size());
}

/// A mapper whose processing throws `Thrown`.
template <class Thrown>
class ThrowingMapper : public MapCppTrackerPRSeed {
 protected:
  // The real processing runs first, so the exception leaves a Data that already has its seeds.
  // `Thrown` needs a default value: for int, 0 is thrown.
  void _process(Data* data) const override {
    MapCppTrackerPRSeed::_process(data);
    throw Thrown();
  }
};

struct MapperError : std::runtime_error {
  MapperError() : std::runtime_error("mapper failed") {}
};

TEST_F(ProcessPyobj, StdExceptionFromTheMapperKeepsTheProcessedSpillAndAddsTheRecord) {
  ThrowingMapper<MapperError> mapper;
  PyRef input(PyUnicode_FromString(_text.c_str()));
  PyRef result(mapper.process_pyobj(input.get()));
  ASSERT_TRUE(result);
  Data* data = DataOf(result.get());
  // Two seeds show that the recovery kept the processed Data rather than reading the unseeded
  // input again.
  EXPECT_EQ(ModuleTest::ScifiEventOf(*data, 0)->seeds().size(), 2u);
  const Json::Value records = Records(*data);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].get("message", "").asString(), "mapper failed");
}

// The working Data is released before the exception leaves (the sanitizer
// build reports it otherwise).
TEST_F(ProcessPyobj, NonStandardExceptionFromTheMapperLeavesAsAnException) {
  // An int is no std::exception, so no error record is made and the caller gets a KORA exception
  // instead of a result.
  ThrowingMapper<int> mapper;
  PyRef input(PyUnicode_FromString(_text.c_str()));
  try {
    PyRef result(mapper.process_pyobj(input.get()));
    FAIL() << "no exception";
  } catch (const Exceptions::Exception& exc) {
    EXPECT_STREQ(exc.what(), "MapCppTrackerPRSeed threw an unhandled exception");
    EXPECT_EQ(exc.GetLocation(), "MapBase::process_pyobj");
  }
}

/// Counts its instances, to see whether wrapping released it.
struct Wrapped {
  // Types derived from Wrapped count here too, as their constructors and destructors run this
  // one's.
  static inline int alive = 0;
  Wrapped() { ++alive; }
  ~Wrapped() { --alive; }
};

TEST_F(ProcessPyobj, WrappingFailuresReleaseTheObject) {
  const std::string location = "PyObjectWrapper::wrap_root_object_proxy<Test::Unregistered>";
  try {
    PyObjectWrapper::wrap_root_object_proxy<Wrapped>(nullptr, "Test::Unregistered");
    FAIL() << "no exception";
  } catch (const Exceptions::Exception& exc) {
    EXPECT_STREQ(exc.what(), "Cpp data was NULL");
    EXPECT_EQ(exc.GetLocation(), location);
  }
  try {
    // The object is passed on before the class name turns out to be unknown to ROOT, so the
    // wrapper has to delete it; the count of 0 below proves that it did.
    PyObjectWrapper::wrap_root_object_proxy<Wrapped>(new Wrapped(), "Test::Unregistered");
    FAIL() << "no exception";
  } catch (const Exceptions::Exception& exc) {
    EXPECT_STREQ(exc.what(), "Could not convert Test::Unregistered to PyRoot");
    EXPECT_EQ(exc.GetLocation(), location);
  }
  EXPECT_EQ(Wrapped::alive, 0);
  EXPECT_FALSE(PyErr_Occurred());
}

/// A type of its own, so that its ROOT handle is first taken in the test below.
struct WrappedWithoutRoot : Wrapped {};

TEST_F(ProcessPyobj, FailedImportOfRootIsRememberedAndReportedOnEveryCall) {
  PyObject* modules = PyImport_GetModuleDict();  // borrowed
  // Takes a reference of its own, since the dictionary's is dropped when None replaces the module.
  // It is empty if ROOT was not imported yet, and then the entry is deleted later instead of
  // restored.
  PyRef root = PyRef::Borrow(PyDict_GetItemString(modules, "ROOT"));
  ASSERT_EQ(PyDict_SetItemString(modules, "ROOT", Py_None), 0);  // "import ROOT" now fails
  auto expect_import_failure = [] {
    try {
      // Uses a class name that ROOT knows, so that the import is the only thing that can fail.
      PyObjectWrapper::wrap_root_object_proxy<WrappedWithoutRoot>(new WrappedWithoutRoot(), "KORA::Data");
      ADD_FAILURE() << "no exception";
    } catch (const Exceptions::Exception& exc) {
      EXPECT_STREQ(exc.what(), "Failed to import ROOT");
    }
    EXPECT_FALSE(PyErr_Occurred());
  };
  expect_import_failure();
  // Importable again: the failure is still remembered.
  ASSERT_EQ(root ? PyDict_SetItemString(modules, "ROOT", root.get())
                 : PyDict_DelItemString(modules, "ROOT"),
            0);
  // The module is back in place, yet the same message is expected: the first outcome for this type
  // is kept, not tried again.
  expect_import_failure();
  // Both calls were given a new object, and both must have released it.
  EXPECT_EQ(Wrapped::alive, 0);
}

}  // namespace
