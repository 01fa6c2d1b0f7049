// The converters and the converter factory: null inputs, refused containers,
// chained conversions that fail half-way, and the Python dictionary path.
#include "ModuleTestSupport.h"  // first: it includes Python.h

#include <functional>

#include <json/value.h>

#include "framework/api/Exception.hh"
#include "framework/api/NullInputException.hh"
#include "framework/converter/ConverterFactory.hh"
#include "framework/converter/PyDictStringConverter.hh"
#include "framework/converter/StringJsonConverter.hh"

namespace {

using namespace KORA;  // NOLINT: the test reads as the framework's code
using ModuleTest::Evaluate;
using ModuleTest::PythonTest;

/// A conversion called with a null input, and the converter it must name.
struct NullCase {
  // Becomes the last part of the test's name, so it may hold only letters, digits and underscores
  // and must be unique within the suite.
  const char* pair;
  const char* converter_name;
  // Each pair is a different template instantiation or converter class, so the call is wrapped to
  // give the cases a common type. It also delays the throw until the test body runs.
  std::function<void()> convert;
};

class NullInput : public ::testing::TestWithParam<NullCase> {};

// The message must match in full, so the converter's name shows which class the factory picked for
// the pair of types.
TEST_P(NullInput, NamesTheConverterOfThePair) {
  try {
    GetParam().convert();
    FAIL() << "no exception";
  } catch (const NullInputException& exc) {
    EXPECT_EQ(std::string(exc.what()),
              std::string("The input to '") + GetParam().converter_name + "' was a null pointer");
  }
}

// Const, so the conversions used here must be const members. At namespace scope the lambdas below
// can use it without capturing it.
const ConverterFactory kFactory;

// For the header, footer and image types the null check comes before the refusal: a null gives
// NullInputException naming DisallowedConverter, not the message about a disallowed conversion.
// The last two cases call their converters directly, one through convert and one through
// operator(), instead of going through the factory.
INSTANTIATE_TEST_SUITE_P(
    FactoryPairs, NullInput,
    ::testing::Values(
        NullCase{"PyObjectData", "PyDictDataConverter", [] { kFactory.convert<PyObject, Data>(nullptr); }},
        NullCase{"StringData", "StringDataConverter", [] { kFactory.convert<std::string, Data>(nullptr); }},
        NullCase{"JsonData", "JsonCppConverter", [] { kFactory.convert<Json::Value, Data>(nullptr); }},
        NullCase{"DataData", "DataDataConverter", [] { kFactory.convert<Data, Data>(nullptr); }},
        NullCase{"JobHeaderData", "DisallowedConverter", [] { kFactory.convert<JobHeaderData, Data>(nullptr); }},
        NullCase{"JobFooterData", "DisallowedConverter", [] { kFactory.convert<JobFooterData, Data>(nullptr); }},
        NullCase{"RunHeaderData", "DisallowedConverter", [] { kFactory.convert<RunHeaderData, Data>(nullptr); }},
        NullCase{"RunFooterData", "DisallowedConverter", [] { kFactory.convert<RunFooterData, Data>(nullptr); }},
        NullCase{"ImageData", "DisallowedConverter", [] { kFactory.convert<ImageData, Data>(nullptr); }},
        NullCase{"DataJson", "CppJsonSpillConverter", [] { kFactory.convert<Data, Json::Value>(nullptr); }},
        NullCase{"StringJsonDirect", "StringJsonConverter", [] { StringJsonConverter().convert(nullptr); }},
        NullCase{"PyDictStringDirect", "PyDictStringConverter", [] { PyDictStringConverter()(nullptr); }}),
    [](const ::testing::TestParamInfo<NullCase>& info) { return std::string(info.param.pair); });

/// A refused container type, converted while non-null.
struct RefusedCase {
  const char* type;
  // Takes no argument, so the container has to be created inside the callable; see ConvertOne.
  std::function<void()> convert;
};

class Refused : public ::testing::TestWithParam<RefusedCase> {};

// These inputs are valid objects, so the exception comes from the refusal itself and not from the
// null check tested above.
TEST_P(Refused, ContainersAreNeverConverted) {
  try {
    GetParam().convert();
    FAIL() << "no exception";
  } catch (const Exceptions::Exception& exc) {
    EXPECT_STREQ(exc.what(), "Attempt to make disallowed conversion between types");
    EXPECT_EQ(exc.GetLocation(), "DisallowedConverter::convert");
  }
}

// Returns a callable that builds the container when it runs. Taking the address of a container
// built outside would leave the stored callable with a dangling pointer once this function
// returned.
template <class Container>
std::function<void()> ConvertOne() {
  return [] {
    const Container container;
    kFactory.convert<Container, Data>(&container);
  };
}

// Covers the same five container types that appear with DisallowedConverter in the null cases. A
// new refused type belongs in both tables.
INSTANTIATE_TEST_SUITE_P(Table, Refused,
                         ::testing::Values(RefusedCase{"JobHeader", ConvertOne<JobHeaderData>()},
                                           RefusedCase{"JobFooter", ConvertOne<JobFooterData>()},
                                           RefusedCase{"RunHeader", ConvertOne<RunHeaderData>()},
                                           RefusedCase{"RunFooter", ConvertOne<RunFooterData>()},
                                           RefusedCase{"Image", ConvertOne<ImageData>()}),
                         [](const ::testing::TestParamInfo<RefusedCase>& info) {
                           return std::string(info.param.type);
                         });

// A chained conversion whose second step throws releases its intermediate
// (the document, the text): the sanitizer build reports a leak otherwise.
class ChainedFailure : public PythonTest {};

TEST_F(ChainedFailure, TextReadableAsJsonButNotAsASpill) {
  // Well-formed JSON, so the first step succeeds and produces a document. The second step then
  // fails because run_number is a string where a number is needed.
  const std::string text = "{\"run_number\": \"seven\"}";
  EXPECT_THROW((kFactory.convert<std::string, Data>(&text)), Exceptions::Exception);
}

TEST_F(ChainedFailure, TextThatIsNoJson) {
  // The object is never closed, so here it is already the first step, the parsing, that throws.
  const std::string text = "{\"run_number\": ";
  EXPECT_THROW((kFactory.convert<std::string, Data>(&text)), Exceptions::Exception);
}

TEST_F(ChainedFailure, DictionaryThatIsNoSpill) {
  PyRef dict = Evaluate("{'run_number': 'seven', 'recon_events': [1]}");
  ASSERT_TRUE(dict);
  // The count is taken before the conversion and compared after it, because a reference dropped or
  // kept on the error path would not show in the exception.
  const Py_ssize_t refcount = Py_REFCNT(dict.get());
  EXPECT_THROW((kFactory.convert<PyObject, Data>(dict.get())), Exceptions::Exception);
  EXPECT_EQ(Py_REFCNT(dict.get()), refcount);
}

// ExpectFailure gathers what a refusal must leave in order: the message and its location, the
// reference count of the input and Python's error indicator.
class PyDictString : public PythonTest {
 protected:
  /// Converts `code`'s value; expects Exceptions::Exception `message`.
  static void ExpectFailure(const std::string& code, const char* message) {
    PyRef object = Evaluate(code);
    ASSERT_TRUE(object) << code;
    const Py_ssize_t refcount = Py_REFCNT(object.get());
    try {
      // Owns the result in case the conversion is wrongly accepted, so that the failure is not
      // joined by a leak.
      std::unique_ptr<Data> data(kFactory.convert<PyObject, Data>(object.get()));
      ADD_FAILURE() << code << ": no exception";
    } catch (const Exceptions::Exception& exc) {
      EXPECT_STREQ(exc.what(), message) << code;
      EXPECT_EQ(exc.GetLocation(), "PyDictStringConverter::_convert") << code;
    }
    EXPECT_EQ(Py_REFCNT(object.get()), refcount) << code;
    // A Python error left pending would surface later in an unrelated call into the interpreter,
    // so it must be cleared once the C++ exception takes its place.
    EXPECT_FALSE(PyErr_Occurred()) << code;
  }
};

// The message says NULL, but it is also used for objects of the wrong type, as here. The texts
// '{}' and b'{}' are refused although they spell an empty JSON object: the type of the object
// decides, not its content.
TEST_F(PyDictString, AnythingButADictionaryIsRefused) {
  for (const char* code : {"[1, 2]", "'{}'", "b'{}'", "None", "3"}) {
    ExpectFailure(code, "PyDict was NULL");
  }
}

TEST_F(PyDictString, WhatJsonDumpsCannotWriteIsRefused) {
  ExpectFailure("{'run_number': {1, 2}}", "Failed to extract string from dumps output");
}

TEST_F(PyDictString, SubclassOfDictIsWrittenAsJsonAndTheDictKeepsItsCount) {
  // Builds a subclass of dict on the fly, so a check for the exact type dict would refuse it.
  PyRef dict = Evaluate("type('Sub', (dict,), {})(daq_event_type='start_of_run', run_number=3)");
  ASSERT_TRUE(dict);
  const Py_ssize_t refcount = Py_REFCNT(dict.get());
  std::unique_ptr<std::string> text(PyDictStringConverter().convert(dict.get()));
  // The blanks after ':' and ',' are the defaults of Python's json.dumps, and the members keep the
  // order in which they were given. JsonCpp's compact writer would leave the blanks out.
  EXPECT_EQ(*text, "{\"daq_event_type\": \"start_of_run\", \"run_number\": 3}");
  EXPECT_EQ(Py_REFCNT(dict.get()), refcount);

  // The same object is converted again along the whole chain, from dictionary to text to Data, to
  // show that the text is also readable as a spill.
  std::unique_ptr<Data> data(kFactory.convert<PyObject, Data>(dict.get()));
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(data->GetSpill()->GetDaqEventType(), "start_of_run");
  EXPECT_EQ(data->GetSpill()->GetRunNumber(), 3);
}

TEST(DataData, TheCopyIsADistinctDataWithTheSameSpill) {
  std::unique_ptr<Data> input = ModuleTest::MakeData("physics_event", {{true, {{1, 2, 3, 4, 5, 6, 1, 1}}, {}}});
  // Taken before the conversion, so that the copy and the input can both be held to it afterwards:
  // the copy must be complete and the input unchanged.
  const std::string before = ModuleTest::JsonTextOf(*input);
  std::unique_ptr<Data> copy(kFactory.convert<Data, Data>(input.get()));
  ASSERT_NE(copy, nullptr);
  EXPECT_NE(copy.get(), input.get());
  // The spill must be copied as well, not just the Data around it; with a shared spill, a change
  // made through one object would appear in the other.
  EXPECT_NE(copy->GetSpill(), input->GetSpill());
  EXPECT_EQ(ModuleTest::JsonTextOf(*copy), before);
  EXPECT_EQ(ModuleTest::JsonTextOf(*input), before);
}

// Uses the factory in both directions and compares the JSON texts of the two ends, so a member
// lost on the way is noticed if it is part of that text.
TEST(JsonRoundTrip, DataToJsonAndBackKeepsTheSpill) {
  std::unique_ptr<Data> input = ModuleTest::MakeData("physics_event", {{true, {}, {{1, 2, 3, 4, 5, 6, 1, 0}}}});
  std::unique_ptr<Json::Value> document(kFactory.convert<Data, Json::Value>(input.get()));
  std::unique_ptr<Data> back(kFactory.convert<Json::Value, Data>(document.get()));
  EXPECT_EQ(ModuleTest::JsonTextOf(*back), ModuleTest::JsonTextOf(*input));
}

}  // namespace
