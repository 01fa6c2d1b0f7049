// Lazy unwrapping: which slot each kind of Python object fills, what it
// holds, and which objects are refused.
#include "ModuleTestSupport.h"  // first: it includes Python.h

#include <functional>

#include <json/value.h>

#include "TPython.h"
#include "framework/api/Exception.hh"
#include "framework/python/PyObjectWrapper.hh"

namespace {

using namespace KORA;  // NOLINT: the test reads as the framework's code
using ModuleTest::Evaluate;

/// The nine output slots, released when the test is done with them.
struct Slots {
  // Each slot has to start null, since lazy_unwrap refuses to run when one already holds a value.
  PyObject* py_dict = nullptr;
  std::string* string = nullptr;
  Json::Value* json = nullptr;
  Data* data = nullptr;
  JobHeaderData* jobheader = nullptr;
  JobFooterData* jobfooter = nullptr;
  RunHeaderData* runheader = nullptr;
  RunFooterData* runfooter = nullptr;
  ImageData* image = nullptr;

  ~Slots() {
    // The dict slot holds a counted Python reference, while the others hold heap objects.
    // Py_XDECREF and delete both accept null, so unfilled slots need no check.
    Py_XDECREF(py_dict);
    delete string;
    delete json;
    delete data;
    delete jobheader;
    delete jobfooter;
    delete runheader;
    delete runfooter;
    delete image;
  }

  void Unwrap(PyObject* input) {
    PyObjectWrapper::lazy_unwrap(input, &py_dict, &string, &json, &data, &jobheader, &jobfooter,
                                 &runheader, &runfooter, &image);
  }

  /// The names of the filled slots, joined by spaces.
  std::string Filled() const {
    // Joining the names lets one comparison prove both that the expected slot is filled and that
    // no other is: a stray second slot would give, say, "py_dict json" instead of "py_dict".
    std::string names;
    auto add = [&names](bool filled, const char* name) {
      if (filled) names += names.empty() ? name : std::string(" ") + name;
    };
    add(py_dict, "py_dict");
    add(string, "string");
    add(json, "json");
    add(data, "data");
    add(jobheader, "jobheader");
    add(jobfooter, "jobfooter");
    add(runheader, "runheader");
    add(runfooter, "runfooter");
    add(image, "image");
    return names;
  }
};

// The static is built on first use and then lives until the program ends, so a capsule's pointer
// to it stays valid. Its address is the same on each call, which lets the test tell a copy from
// the original.
const Json::Value& CapsuleValue() {
  static const Json::Value value = [] {
    Json::Value v(Json::objectValue);
    v["daq_event_type"] = "physics_event";
    return v;
  }();
  return value;
}

// The capsule has no destructor and does not own the value. Python keeps the name pointer without
// copying the text, so `name` must outlive the capsule; the table passes string literals.
PyRef Capsule(const char* name) {
  return PyRef(PyCapsule_New(const_cast<Json::Value*>(&CapsuleValue()), name, nullptr));
}

/// A Python object, the slot it must fill ("" for none, or the message of the
/// refusal), and for a text the text expected.
struct UnwrapCase {
  const char* name;
  // A function rather than a ready object, because GoogleTest expands the table before the test
  // environment has started the interpreter. The object is made only when the test runs.
  std::function<PyRef()> make;
  // When this and `refusal` are both empty, unwrapping must return normally and fill nothing, as
  // for the Spill proxy.
  std::string filled;
  std::string refusal;
  std::string text;
};

// The code becomes the body of a lambda whose argument is the imported ROOT module, so it must be
// a single expression. "3" turns into (lambda ROOT: 3)(__import__('ROOT')).
PyRef Python(const std::string& code) { return Evaluate("(lambda ROOT: " + code + ")(__import__('ROOT'))"); }

// Captures the text by value, since the argument is gone by the time the test calls the function.
std::function<PyRef()> Code(const std::string& code) {
  return [code] { return Python(code); };
}

const std::string kRefused = "Could not parse PyObject as a valid data type";

class LazyUnwrap : public ModuleTest::PythonTest,
                   public ::testing::WithParamInterface<UnwrapCase> {};

TEST_P(LazyUnwrap, FillsTheSlotOfTheRepresentation) {
  const UnwrapCase& c = GetParam();
  PyRef input = c.make();
  ASSERT_TRUE(input);
  // Unwrapping only borrows its input. The count is compared again while the slots are still
  // filled, so a reference kept in a slot would show as well as one leaked or dropped.
  const Py_ssize_t refcount = Py_REFCNT(input.get());
  Slots slots;
  if (!c.refusal.empty()) {
    try {
      slots.Unwrap(input.get());
      FAIL() << "no exception";
    } catch (const Exceptions::Exception& exc) {
      EXPECT_EQ(std::string(exc.what()), c.refusal);
      EXPECT_EQ(exc.GetLocation(), "PyObjectWrapper::lazy_unwrap");
    }
    // A refusal must leave the slots null, not half filled.
    EXPECT_EQ(slots.Filled(), "");
  } else {
    slots.Unwrap(input.get());
    EXPECT_EQ(slots.Filled(), c.filled);
  }
  EXPECT_EQ(Py_REFCNT(input.get()), refcount);
  if (slots.string != nullptr) {
    EXPECT_EQ(*slots.string, c.text);
  }
  if (slots.py_dict != nullptr) {
    // The identity check is needed besides the comparison below, because PyObject_RichCompareBool
    // reports an object equal to itself without looking inside. The exact type check means that
    // even a dict subclass arrives as a plain dict.
    EXPECT_NE(slots.py_dict, input.get());
    EXPECT_TRUE(PyDict_CheckExact(slots.py_dict));
    EXPECT_EQ(PyObject_RichCompareBool(slots.py_dict, input.get(), Py_EQ), 1);
  }
  if (slots.json != nullptr) {
    // The slot must hold its own copy: Slots deletes it, and deleting the static value would be
    // undefined behaviour.
    EXPECT_NE(slots.json, &CapsuleValue());
    EXPECT_EQ(*slots.json, CapsuleValue());
  }
  if (slots.data != nullptr) {
    EXPECT_NE(static_cast<void*>(slots.data), TPython::ObjectProxy_AsVoidPtr(input.get()));
  }
}

// Doubled backslashes leave the escapes for Python to read. Text ends at the first NUL, so the
// five characters of 'ab\x00cd' give "ab". U+00E9 arrives as the two bytes c3 a9, while the lone
// surrogate U+D800 has no UTF-8 form and is refused. Unsupported plain objects throw, but a proxy
// of another class, a null proxy or one without a usable class name returns quietly with no slot
// filled.
INSTANTIATE_TEST_SUITE_P(
    Table, LazyUnwrap,
    ::testing::Values(
        UnwrapCase{"Dict", Code("{'run_number': 1}"), "py_dict", "", ""},
        UnwrapCase{"EmptyDict", Code("{}"), "py_dict", "", ""},
        UnwrapCase{"DictSubclass", Code("type('D', (dict,), {})(a=1)"), "py_dict", "", ""},
        UnwrapCase{"Str", Code("'{\"a\": 1}'"), "string", "", "{\"a\": 1}"},
        UnwrapCase{"EmptyStr", Code("''"), "string", "", ""},
        UnwrapCase{"StrCutAtNul", Code("'ab\\x00cd'"), "string", "", "ab"},
        UnwrapCase{"StrAsUtf8", Code("'\\u00e9'"), "string", "", "\xc3\xa9"},
        UnwrapCase{"StrSubclass", Code("type('S', (str,), {})('x')"), "string", "", "x"},
        UnwrapCase{"Bytes", Code("b'{}'"), "string", "", "{}"},
        UnwrapCase{"BytesCutAtNul", Code("b'ab\\x00cd'"), "string", "", "ab"},
        UnwrapCase{"StrWithoutUtf8", Code("'\\ud800'"), "", kRefused, ""},
        UnwrapCase{"JsonCppCapsule", [] { return Capsule("JsonCpp"); }, "json", "", ""},
        UnwrapCase{"OtherCapsule", [] { return Capsule("Other"); }, "", kRefused, ""},
        UnwrapCase{"Int", Code("3"), "", kRefused, ""},
        UnwrapCase{"List", Code("[{}]"), "", kRefused, ""},
        UnwrapCase{"None", Code("None"), "", kRefused, ""},
        UnwrapCase{"Bytearray", Code("bytearray(b'{}')"), "", kRefused, ""},
        UnwrapCase{"DataProxy", Code("ROOT.KORA.Data()"), "data", "", ""},
        UnwrapCase{"JobHeaderProxy", Code("ROOT.KORA.JobHeaderData()"), "jobheader", "", ""},
        UnwrapCase{"JobFooterProxy", Code("ROOT.KORA.JobFooterData()"), "jobfooter", "", ""},
        UnwrapCase{"RunHeaderProxy", Code("ROOT.KORA.RunHeaderData()"), "runheader", "", ""},
        UnwrapCase{"RunFooterProxy", Code("ROOT.KORA.RunFooterData()"), "runfooter", "", ""},
        UnwrapCase{"ImageProxy", Code("ROOT.KORA.ImageData()"), "image", "", ""},
        UnwrapCase{"SpillProxy", Code("ROOT.KORA.Spill()"), "", "", ""},
        UnwrapCase{"NullDataProxy", Code("ROOT.MakeNullPointer('KORA::Data')"), "", "", ""},
        UnwrapCase{"ProxyWithoutClassName",
                   Code("type('P', (ROOT.KORA.Data,), {'Class_Name': None})()"), "", "", ""},
        UnwrapCase{"ProxyClassNameNoText",
                   Code("type('P', (ROOT.KORA.Data,), {'Class_Name': lambda self: 5})()"), "", "",
                   ""}),
    [](const ::testing::TestParamInfo<UnwrapCase>& info) { return std::string(info.param.name); });

class LazyUnwrapPreconditions : public ModuleTest::PythonTest {};

TEST_F(LazyUnwrapPreconditions, AFilledSlotIsRefusedBeforeTheInputIsLookedAt) {
  Slots slots;
  // The image slot is the last argument, so the check has to reach the end of the list to notice
  // it.
  slots.image = new ImageData();
  ImageData* const before = slots.image;
  try {
    // The null input is a second error on purpose: were the input checked first, the message would
    // be "py_cpp was NULL".
    slots.Unwrap(nullptr);
    FAIL() << "no exception";
  } catch (const Exceptions::Exception& exc) {
    EXPECT_STREQ(exc.what(), "return values not initialised to NULL");
  }
  EXPECT_EQ(slots.image, before);
  EXPECT_EQ(slots.Filled(), "image");
}

TEST_F(LazyUnwrapPreconditions, NullInputIsRefused) {
  Slots slots;
  try {
    slots.Unwrap(nullptr);
    FAIL() << "no exception";
  } catch (const Exceptions::Exception& exc) {
    EXPECT_STREQ(exc.what(), "py_cpp was NULL");
  }
}

TEST_F(LazyUnwrapPreconditions, DataCopyIsIndependentOfTheProxiedObject) {
  PyRef proxy = Python("ROOT.KORA.Data()");
  ASSERT_TRUE(proxy);
  // This is the address of the object behind the proxy, not a new one, so `proxy` must stay alive
  // while `original` is used.
  auto* original = static_cast<Data*>(TPython::ObjectProxy_AsVoidPtr(proxy.get()));
  original->SetSpill(new Spill());
  original->GetSpill()->SetRunNumber(4);
  Slots slots;
  slots.Unwrap(proxy.get());
  ASSERT_NE(slots.data, nullptr);
  // If the copy shared its Spill with the original, the original would now read 5 instead of 4.
  slots.data->GetSpill()->SetRunNumber(5);
  EXPECT_EQ(original->GetSpill()->GetRunNumber(), 4);
}

}  // namespace
