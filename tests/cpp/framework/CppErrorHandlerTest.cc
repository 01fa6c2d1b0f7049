// CppErrorHandler: the error record, and documents of an odd shape.
#include <gtest/gtest.h>

#include <sstream>
#include <stdexcept>

#include "framework/api/Exception.hh"
#include "framework/api/NullInputException.hh"
#include "framework/interfaces/CppErrorHandler.hh"
#include "framework/interfaces/JsonWrapper.hh"
#include "framework/interfaces/Squeak.hh"

using JsonWrapper::JsonToString;
using JsonWrapper::StringToJson;
using KORA::CppErrorHandler;

namespace {

// Checks how the error handler turns a caught exception into a JSON record, adds it to the list
// kept under a class name in a spill's "errors", and logs it when there is no spill. The tests
// share the process's one handler and a plain std::runtime_error from the fixture. They compare
// whole JSON texts, so a lost member, a changed order or an extra field fails them. Members appear
// sorted by name, as JsonCpp keeps its objects, whatever order the input had. The logging test
// redirects Squeak's shared output and has to put it back.
class CppErrorHandlerTest : public ::testing::Test {
 protected:
  // Borrowed: the fixture never deletes it, as every test is handed the same instance.
  CppErrorHandler* _handler = CppErrorHandler::getInstance();
  std::runtime_error _runtime_error{"went wrong"};
};

TEST_F(CppErrorHandlerTest, IsOnePerProcess) {
  ASSERT_NE(_handler, nullptr);
  EXPECT_EQ(CppErrorHandler::getInstance(), _handler);
}

TEST_F(CppErrorHandlerTest, RecordsMessageTypeAndLocation) {
  KORA::Exceptions::Exception kora_exc(KORA::Exceptions::recoverable, "bad spill",
                                       "PyObjectWrapper::lazy_unwrap");
  KORA::NullInputException null_input("JsonCppConverter");
  struct Case {
    std::exception* exc;
    const char* record;
  };
  // Only the KORA::Exceptions::Exception record has a "location"; the other two carry just the
  // message and type.
  for (const Case& c :
       {Case{&kora_exc,
             "{\"location\":\"PyObjectWrapper::lazy_unwrap\",\"message\":\"bad spill\","
             "\"type\":\"KORA::Exceptions::Exception\"}"},
        Case{&_runtime_error, "{\"message\":\"went wrong\",\"type\":\"std::runtime_error\"}"},
        Case{&null_input,
             "{\"message\":\"The input to 'JsonCppConverter' was a null pointer\","
             "\"type\":\"KORA::NullInputException\"}"}}) {
    // The updated document is the return value, so that is what gets compared; run_number has to
    // survive next to the new "errors" member.
    const Json::Value spill =
        _handler->HandleStdExc(StringToJson("{\"run_number\":7}"), *c.exc, "MapCppTrackerPRSeed");
    EXPECT_EQ(JsonToString(spill),
              std::string("{\"errors\":{\"MapCppTrackerPRSeed\":[") + c.record +
                  "]},\"run_number\":7}");
  }
}

// what() is a C string, which ends at a NUL; the record holds the whole message.
TEST_F(CppErrorHandlerTest, RecordsTheWholeMessageANulInItIncluded) {
  // The explicit length 3 matters: built from the bare literal, the string would stop at the NUL
  // and hold only "a".
  const KORA::Exceptions::Exception exc(KORA::Exceptions::recoverable, std::string("a\0b", 3), "here");
  const Json::Value record = CppErrorHandler::ErrorRecord(exc);
  EXPECT_EQ(record.get("message", "").asString(), std::string("a\0b", 3));
}

TEST_F(CppErrorHandlerTest, AppendsToWhatIsThereAndMendsOddShapes) {
  const std::string record = "{\"message\":\"went wrong\",\"type\":\"std::runtime_error\"}";
  struct Case {
    const char* spill;
    std::string expected;
  };
  // In the first case "Other" precedes "Map" in the input but follows it in the expected text,
  // because of the sorting by name.
  const Case cases[] = {
      // Existing records, of this class and of others, are kept.
      {"{\"errors\":{\"Other\":[1],\"Map\":[{\"message\":\"earlier\"}]}}",
       "{\"errors\":{\"Map\":[{\"message\":\"earlier\"}," + record + "],\"Other\":[1]}}"},
      {"{\"errors\":{}}", "{\"errors\":{\"Map\":[" + record + "]}}"},
      {"{\"errors\":null}", "{\"errors\":{\"Map\":[" + record + "]}}"},
      {"{\"errors\":{\"Map\":null}}", "{\"errors\":{\"Map\":[" + record + "]}}"},
      // Wrongly typed values are kept at the head of the list.
      {"{\"errors\":{\"Map\":\"text\"}}", "{\"errors\":{\"Map\":[\"text\"," + record + "]}}"},
      {"{\"errors\":{\"Map\":{\"a\":1}}}", "{\"errors\":{\"Map\":[{\"a\":1}," + record + "]}}"},
      {"{\"errors\":5}", "{\"errors\":{\"Map\":[5," + record + "]}}"},
      {"{\"errors\":[\"old\"]}", "{\"errors\":{\"Map\":[\"old\"," + record + "]}}"},
      // A document that is no spill at all is replaced.
      {"null", "{\"errors\":{\"Map\":[" + record + "]}}"},
      {"[1,2]", "{\"errors\":{\"Map\":[" + record + "]}}"},
      {"\"text\"", "{\"errors\":{\"Map\":[" + record + "]}}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.spill);
    EXPECT_EQ(JsonToString(_handler->HandleStdExc(StringToJson(c.spill), _runtime_error, "Map")),
              c.expected);
  }
  // Starts from a null document and feeds the first result into a second call: identical records
  // are both kept, not merged into one.
  const Json::Value twice = _handler->HandleStdExc(
      _handler->HandleStdExc(Json::Value(), _runtime_error, "Map"), _runtime_error, "Map");
  EXPECT_EQ(JsonToString(twice), "{\"errors\":{\"Map\":[" + record + "," + record + "]}}");
}

TEST_F(CppErrorHandlerTest, LogsWithoutASpillAtErrorLevel) {
  std::ostringstream log;
  KORA::Squeak::setDefaults();
  KORA::Squeak::setOutput(KORA::Squeak::error, log);
  KORA::Exceptions::Exception exc(KORA::Exceptions::recoverable, "no spill", "Somewhere");
  _handler->HandleStdExcNoJson(exc, "Map");
  _handler->HandleStdExcNoJson(_runtime_error, "Map");
  // Ends the redirection before `log`, a local stream, is destroyed; Squeak's settings are static
  // and outlive this test.
  KORA::Squeak::setDefaults();
  // The location is added in parentheses for the exception that has one; the std::runtime_error
  // line ends after its message.
  EXPECT_EQ(log.str(),
            "Map: KORA::Exceptions::Exception: no spill (at Somewhere)\n"
            "Map: std::runtime_error: went wrong\n");
}

}  // namespace
