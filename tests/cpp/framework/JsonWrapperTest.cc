// JsonWrapper: the framework's JSON settings, and Python's json reading what
// the writer wrote.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>

#include <unistd.h>

#include "framework/api/Exception.hh"
#include "framework/interfaces/JsonWrapper.hh"
#include "support/Nested.h"

using JsonWrapper::JsonToString;
using JsonWrapper::StringToJson;
using TestSupport::Nested;

namespace {

/// The message StringToJson refuses `text` with; fails the test if accepted.
std::string RefusalOf(const std::string& text) {
  // Besides returning the message, this checks that each refusal names its location and is
  // recoverable, so the tests that use it need not repeat that.
  try {
    StringToJson(text);
  } catch (const KORA::Exceptions::Exception& exc) {
    EXPECT_EQ(exc.GetLocation(), "JsonWrapper::StringToJson");
    EXPECT_EQ(exc.GetErrorLevel(), KORA::Exceptions::recoverable);
    return exc.what();
  }
  // A non-fatal failure is used because the fatal macros cannot return a value from a function.
  // The text is cut to 80 characters, since the nesting cases pass very long ones.
  ADD_FAILURE() << "accepted: " << text.substr(0, 80);
  return "";
}

TEST(JsonWrapper, ReadsAndWritesNonFiniteNumbers) {
  const Json::Value value = StringToJson("[NaN, Infinity, -Infinity]");
  ASSERT_EQ(value.size(), 3u);
  // NaN compares unequal to everything, itself included, so it needs isnan where the infinities
  // can use ==.
  EXPECT_TRUE(std::isnan(value[0].asDouble()));
  EXPECT_EQ(value[1].asDouble(), std::numeric_limits<double>::infinity());
  EXPECT_EQ(value[2].asDouble(), -std::numeric_limits<double>::infinity());
  EXPECT_EQ(JsonToString(value), "[NaN,Infinity,-Infinity]");
}

// The doubles are chosen for the edges: 1/3 needs 17 significant digits, 5e-324 is the smallest
// positive double and 1.7976931348623157e308 the largest finite one.
TEST(JsonWrapper, WritesOneCompactLineWithExactDoubles) {
  Json::Value value(Json::objectValue);
  value["third"] = 1.0 / 3.0;
  value["tiny"] = 5e-324;
  value["big"] = 1.7976931348623157e308;
  value["whole"] = 2.0;
  value["int"] = -7;
  value["text"] = "line\nbreak \"quoted\"";
  value["list"].append(Json::Value(Json::objectValue));
  const std::string text = JsonToString(value);
  // The line break inside the string value must come out as an escape, or the text would no longer
  // be one line.
  EXPECT_EQ(text.find('\n'), std::string::npos) << text;
  EXPECT_EQ(std::count(text.begin(), text.end(), ' '), 1) << "only the string's own space: " << text;
  // The ".0" keeps the type: written as 2, the value would be read back as an integer and the
  // isDouble check below would fail.
  EXPECT_NE(text.find("\"whole\":2.0"), std::string::npos) << text;
  EXPECT_NE(text.find("\"int\":-7"), std::string::npos) << text;

  const Json::Value back = StringToJson(text);
  // Equality of Json::Value includes the type of each value, so an integer that came back as a
  // real would be noticed.
  EXPECT_EQ(back, value);
  EXPECT_EQ(back["third"].asDouble(), 1.0 / 3.0);
  EXPECT_EQ(back["tiny"].asDouble(), 5e-324);
  EXPECT_TRUE(back["whole"].isDouble());
}

TEST(JsonWrapper, NonAsciiTextIsWrittenAsAsciiAndReadsBack) {
  const std::string text = "caf\xc3\xa9 \xe2\x82\xac \xf0\x9d\x84\x9e";  // café € 𝄞
  const std::string written = JsonToString(Json::Value(text));
  for (const char c : written) {
    // The cast matters where char is signed: a byte such as 0xc3 would be negative there and pass
    // as less than 0x80.
    EXPECT_LT(static_cast<unsigned char>(c), 0x80u) << written;
  }
  EXPECT_EQ(StringToJson(written).asString(), text);
  EXPECT_EQ(StringToJson("\"caf\\u00e9 \\u20ac \\ud834\\udd1e\"").asString(), text);
}

// Bytes that are not UTF-8 would be written back as U+FFFD, so that two
// member names differing only there collide (found by fuzzing the reader).
TEST(JsonWrapper, RefusesTextThatIsNotUtf8) {
  // In order: bytes that cannot start a character, a sequence cut short by the quote, an overlong
  // form, an encoded surrogate, a code point above U+10FFFF, another cut sequence, and a bad byte
  // outside any string.
  for (const std::string& text :
       {std::string("{\"\xf8\":1,\"\x82\":2}"), std::string("\"\xc3\""), std::string("\"\xc0\xaf\""),
        std::string("\"\xed\xa0\x80\""), std::string("\"\xf4\x90\x80\x80\""),
        std::string("\"\xe2\x82\""), std::string("[1,\xff]")}) {
    SCOPED_TRACE(text);
    const std::string message = RefusalOf(text);
    EXPECT_EQ(message.rfind("Failed to parse JSON: invalid UTF-8 at byte ", 0), 0u) << message;
  }
  // The position counts bytes from 0: the opening bracket is byte 0, "ok" with its quotes takes 1
  // to 4, the comma and blank 5 and 6, the quote 7, and the bad byte is 8.
  EXPECT_EQ(RefusalOf("[\"ok\", \"\xff\"]"), "Failed to parse JSON: invalid UTF-8 at byte 8");
  // The longest and the last code points of each length are still read.
  EXPECT_EQ(StringToJson("\"\x7f\xdf\xbf\xef\xbf\xbf\xf4\x8f\xbf\xbf\"").asString(),
            "\x7f\xdf\xbf\xef\xbf\xbf\xf4\x8f\xbf\xbf");
}

TEST(JsonWrapper, AcceptsAnyValueAtTheRoot) {
  EXPECT_EQ(StringToJson("3").asInt(), 3);
  EXPECT_EQ(StringToJson(" \"text\" ").asString(), "text");
  EXPECT_TRUE(StringToJson("null").isNull());
  EXPECT_TRUE(StringToJson("[]").isArray());
}

TEST(JsonWrapper, DropsComments) {
  // A comment kept in the document would be written back into the one-line
  // text and swallow what follows it.
  const Json::Value value = StringToJson("[1, // first\n 2 /* second */]");
  EXPECT_EQ(JsonToString(value), "[1,2]");
  // Comments and trailing commas stay accepted, as JsonCpp documents them,
  // with what they hold read past: escapes, numbers, a lone "-".
  EXPECT_EQ(JsonToString(StringToJson(
                "{\"a\": [1, -2,], /* \"\\udc00\" 99999999999999999999 - */ \"b\": 3, // \\ud800 -\n}")),
            "{\"a\":[1,-2],\"b\":3}");
}

// Values that JsonCpp's reader would change without a word: refused, with
// the path of the member, also where comments make JsonCpp read the text.
TEST(JsonWrapper, RefusesWhatADocumentCannotHoldWithThePath) {
  struct Case {
    const char* text;
    const char* message;
  };
  const std::string range = ": integer beyond the range of a document's integers, -2^63 to 2^64 - 1";
  const std::string lone = ", which no UTF-8 text holds";
  for (const Case& c : {
           Case{"{\"id\": 18446744073709551616}", "#/id"},
           Case{"{\"id\": -9223372036854775809}", "#/id"},
           Case{"{\"a\": [0, {\"uuid\": 340282366920938463463374607431768211455}]}", "#/a/1/uuid"},
           Case{"{\"a\": [0, // c\n {\"uuid\": 340282366920938463463374607431768211455}]}",
                "#/a/1/uuid"},
           Case{"{\"a~/b\": 100000000000000000000,}", "#/a~0~1b"},
           // A NUL in a name is written as its escape: the message is whole.
           Case{"{\"a\\u0000b\": {\"big\": 18446744073709551616}}", "#/a\\u0000b/big"},
           Case{"{\"a\\u0000b\": [0, // c\n 18446744073709551616]}", "#/a\\u0000b/1"},
       }) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(RefusalOf(c.text), "Failed to parse JSON: " + std::string(c.message) + range);
  }
  for (const Case& c : {
           Case{"{\"a\": \"x\\udc00\"}", "#/a: lone surrogate \\udc00"},
           Case{"{\"a\\udc00\": 1, \"a\\udc01\": 2}", "#/a\\udc00: lone surrogate \\udc00"},
           Case{"{\"a\": [\"\\ud800\"]}", "#/a/0: lone surrogate \\ud800"},
           Case{"{\"a\": [\"\\ud800\\u0041\"]}", "#/a/0: lone surrogate \\ud800"},
           Case{"{\"a\": [/* c */ \"\\udbff\\ud800\"]}", "#/a/0: lone surrogate \\udbff"},
           Case{"{\"a\": {\"\\\\udc00\": 1, \"b\": \"\\\\\\udc00\"}}", "#/a/b: lone surrogate \\udc00"},
           Case{"{\"\\u0000\": {\"b\\u0000\": \"\\udc00\"}}", "#/\\u0000/b\\u0000: lone surrogate \\udc00"},
       }) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(RefusalOf(c.text), "Failed to parse JSON: " + std::string(c.message) + lone);
  }
  // The edges that stay: integers from -2^63 to 2^64 - 1, reals, pairs.
  const Json::Value kept = StringToJson(
      "[-9223372036854775808, 18446744073709551615, 1e30, 18446744073709551616.0, \"\\ud834\\udd1e\"]");
  EXPECT_EQ(kept[0].asInt64(), std::numeric_limits<Json::Int64>::min());
  EXPECT_EQ(kept[1].asUInt64(), std::numeric_limits<Json::UInt64>::max());
  EXPECT_TRUE(kept[2].isDouble() && !kept[2].isIntegral());
  EXPECT_EQ(kept[3].type(), Json::realValue);
  EXPECT_EQ(kept[4].asString(), "\xf0\x9d\x84\x9e");
}

TEST(JsonWrapper, RefusesMalformedTextWithTheParserMessage) {
  struct Case {
    const char* text;
    const char* detail;
  };
  // Columns count from 1. The unclosed object has six characters, so its error is at column 7,
  // just past the end. In the two cases with a lone '-', the column is that of the '-' itself,
  // with a comment before it counted in.
  for (const Case& c : {Case{"", "Syntax error"}, Case{"not json", "Line 1, Column 1"},
                        Case{"{} x", "Extra non-whitespace after JSON value"},
                        Case{"[1] ]", "Extra non-whitespace after JSON value"},
                        Case{"1 2", "Extra non-whitespace after JSON value"},
                        Case{"{\"a\":1", "Line 1, Column 7"},
                        Case{"{\"a\" 1}", "Missing ':'"},
                        // a number token without digits, which JsonCpp reads as 0
                        Case{"{\"a\": -}", "Line 1, Column 7\n  '-' is not a number."},
                        Case{"[1, /* c */ -, 2]", "Line 1, Column 13\n  '-' is not a number."},
                        Case{"[-e]", "'-e' is not a number."}}) {
    SCOPED_TRACE(c.text);
    const std::string message = RefusalOf(c.text);
    EXPECT_EQ(message.rfind("Failed to parse JSON: ", 0), 0u) << message;
    EXPECT_NE(message.find(c.detail), std::string::npos) << message;
    // A trailing line break is stripped from the parser's message, so that it can be placed inside
    // a log line.
    EXPECT_NE(message.back(), '\n');
  }
}

TEST(JsonWrapper, NestingLimit) {
  // The depths below are written as plain numbers, so a changed limit must stop the build here
  // rather than make the cases test the wrong depth.
  static_assert(JsonWrapper::kNestingLimit == 1000, "the cases below count to 1000");
  EXPECT_NO_THROW(StringToJson(Nested(1000, "[", "]")));
  EXPECT_NO_THROW(StringToJson(Nested(999, "{\"a\":", "}", "{}")));
  // The innermost value takes up a level too, even a plain number: 999 arrays around 1 reach the
  // limit of 1000, and 1000 arrays around it are refused below.
  EXPECT_NO_THROW(StringToJson(Nested(999, "[", "]", "1")));
  // The depth of 100000 checks that the reader gives up at the limit instead of following the
  // nesting down and exhausting the stack.
  for (const std::string& text : {Nested(1001, "[", "]"), Nested(1000, "{\"a\":", "}", "{}"),
                                  Nested(1000, "[", "]", "1"), Nested(100000, "[", "]")}) {
    const std::string message = RefusalOf(text);
    EXPECT_EQ(message.rfind("Failed to parse JSON: ", 0), 0u) << message;
    EXPECT_NE(message.find("stackLimit"), std::string::npos) << message;
  }
  EXPECT_EQ(StringToJson("[[1]]")[0][0].asInt(), 1);  // the reader is usable after a refusal
}

TEST(JsonWrapper, PythonReadsWhatTheWriterWrites) {
  Json::Value value(Json::objectValue);
  value["nan"] = std::numeric_limits<double>::quiet_NaN();
  value["inf"] = std::numeric_limits<double>::infinity();
  value["minus_inf"] = -std::numeric_limits<double>::infinity();
  value["third"] = 1.0 / 3.0;
  // This is 2^64 - 1, the largest integer a document holds. It fits only the unsigned type, and a
  // detour through a double would change it.
  value["big_int"] = Json::UInt64(18446744073709551615ull);
  value["text"] = "caf\xc3\xa9 \xf0\x9d\x84\x9e \"\\";
  const std::string written = JsonToString(value);

  // mkstemp overwrites the X characters in place, so this has to be a writable array and not a
  // pointer to a literal.
  char path[] = "/tmp/kora-jsonwrapper-XXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  // The descriptor is closed because only the file's name is needed. The text is written through a
  // temporary stream that closes at the end of its statement, so the file is complete before
  // Python opens it.
  close(fd);
  { std::ofstream(path) << written; }
  // Python reads the text and writes it back; reading that gives the same
  // document, non-finite numbers and exact doubles included.
  const std::string command = std::string("/usr/bin/python3 -c 'import json, sys; "
                                          "print(json.dumps(json.load(open(sys.argv[1]))))' ") +
                              path;
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string from_python;
  char buffer[256];
  while (fgets(buffer, sizeof buffer, pipe) != nullptr) from_python += buffer;
  // pclose waits for Python and returns its exit status. Output read so far could be partial, so
  // the status is asserted before the text is parsed.
  const int status = pclose(pipe);
  // Done before the assertion on the status, so that a failed Python run does not leave the file
  // behind.
  std::remove(path);
  ASSERT_EQ(status, 0) << from_python;
  // Texts are compared, not documents, because a document holding NaN is not equal to itself.
  // Python puts blanks after its separators, so its output is read and written again before the
  // comparison.
  EXPECT_EQ(JsonToString(StringToJson(from_python)), written) << from_python;
}

}  // namespace
