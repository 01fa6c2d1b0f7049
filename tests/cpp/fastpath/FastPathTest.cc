// The fast paths of the JSON text against the JsonCpp paths they stand in
// for: StringToJson against JsonCpp's own reader, JsonTextWriter and
// SpillJsonTextWriter against JsonToString of the documents, on tables of
// awkward inputs and on the whole sample run, before and after seeding.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <json/reader.h>

#include "framework/api/Exception.hh"
#include "framework/interfaces/DataStructure/Data.hh"
#include "framework/interfaces/JsonWrapper.hh"
#include "map/MapCppTrackerPRSeed/MapCppTrackerPRSeed.hh"
#include "platform/libKoraCpp/interfaces/Converter/SpillJsonReader.hh"
#include "platform/libKoraCpp/interfaces/Converter/SpillJsonTextWriter.hh"
#include "platform/libKoraCpp/interfaces/Converter/SpillJsonWriter.hh"
#include "platform/libKoraCpp/interfaces/JsonTextWriter.hh"
#include "spillformat/SpillDocuments.h"
#include "support/Nested.h"

namespace {

using JsonWrapper::JsonToString;
using JsonWrapper::StringToJson;
using TestSupport::Nested;

/// What JsonCpp's reader, with StringToJson's settings, makes of a text.
struct Outcome {
  bool accepted = false;
  Json::Value document;
  std::string message;  // the refusal, as StringToJson words it
};

std::string Trimmed(std::string message) {
  while (!message.empty() && (message.back() == '\n' || message.back() == ' ')) message.pop_back();
  return "Failed to parse JSON: " + message;
}

Outcome ByJsonCpp(const std::string& text) {
  Json::CharReaderBuilder builder;
  builder["allowSpecialFloats"] = true;
  builder["failIfExtra"] = true;
  builder["stackLimit"] = JsonWrapper::kNestingLimit;
  builder["collectComments"] = false;
  const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  Outcome outcome;
  std::string errors;
  try {
    outcome.accepted =
        reader->parse(text.data(), text.data() + text.size(), &outcome.document, &errors);
  } catch (const Json::Exception& exc) {
    errors = exc.what();
  }
  if (!outcome.accepted) outcome.message = Trimmed(errors);
  return outcome;
}

Outcome ByStringToJson(const std::string& text) {
  Outcome outcome;
  try {
    outcome.document = StringToJson(text);
    outcome.accepted = true;
  } catch (const KORA::Exceptions::Exception& exc) {
    outcome.message = exc.what();
  }
  return outcome;
}

/// Whether two documents are the same: the same types (int, uint, real),
/// the same bits of every double (NaN equal to NaN), the same bytes.
::testing::AssertionResult Same(const Json::Value& a, const Json::Value& b,
                                const std::string& where = "#") {
  if (a.type() != b.type()) {
    return ::testing::AssertionFailure() << where << ": types " << a.type() << " and " << b.type();
  }
  switch (a.type()) {
    case Json::realValue: {
      const double x = a.asDouble(), y = b.asDouble();
      if (std::isnan(x) && std::isnan(y)) break;
      if (std::memcmp(&x, &y, sizeof x) != 0) {
        return ::testing::AssertionFailure() << where << ": " << x << " and " << y;
      }
      break;
    }
    case Json::arrayValue:
      if (a.size() != b.size()) return ::testing::AssertionFailure() << where << ": sizes";
      for (Json::ArrayIndex i = 0; i < a.size(); ++i) {
        auto same = Same(a[i], b[i], where + "/" + std::to_string(i));
        if (!same) return same;
      }
      break;
    case Json::objectValue: {
      if (a.getMemberNames() != b.getMemberNames()) {
        return ::testing::AssertionFailure() << where << ": member names";
      }
      for (auto member = a.begin(); member != a.end(); ++member) {
        const char* end = nullptr;
        const char* name = member.memberName(&end);
        auto same = Same(*member, *b.find(name, end), where + "/" + std::string(name, end));
        if (!same) return same;
      }
      break;
    }
    default:
      if (!(a == b)) return ::testing::AssertionFailure() << where << ": values";
  }
  return ::testing::AssertionSuccess();
}

std::string Text(const char* literal, std::size_t length) { return std::string(literal, length); }

const std::string kOutOfRange =
    ": integer beyond the range of a document's integers, -2^63 to 2^64 - 1";
const std::string kNoUtf8 = ", which no UTF-8 text holds";

/// Texts that JsonCpp's reader accepts with another value than they hold,
/// and StringToJson refuses, with the rest of its message: an integer that a
/// document cannot hold, a lone surrogate escape (also where JsonCpp refuses
/// it, with a message without the path), a number without digits.
const std::map<std::string, std::string> kRefusedBeyondJsonCpp = {
    {"-9223372036854775809", "#" + kOutOfRange},
    {"18446744073709551616", "#" + kOutOfRange},
    {"123456789012345678901234567890", "#" + kOutOfRange},
    {"-123456789012345678901234567890", "#" + kOutOfRange},
    {"[1,18446744073709551616]", "#/1" + kOutOfRange},
    {"{\"a\":{\"id\":340282366920938463463374607431768211456}}", "#/a/id" + kOutOfRange},
    {"[1,[2,\n 18446744073709551617], // c\n 3]", "#/1/1" + kOutOfRange},
    {"{\"a\":1,\"b\":00018446744073709551616,}", "#/b" + kOutOfRange},
    {"\"\\udc00\"", "#: lone surrogate \\udc00" + kNoUtf8},
    {"\"\\ud800\\u0041\"", "#: lone surrogate \\ud800" + kNoUtf8},
    {"\"\\ud800\\ud800\"", "#: lone surrogate \\ud800" + kNoUtf8},
    {"\"\\ud800\"", "#: lone surrogate \\ud800" + kNoUtf8},
    {"\"\\ud800x\"", "#: lone surrogate \\ud800" + kNoUtf8},
    {"[{\"a\":[0,{\"b\":1,\"c\\\\\\n\\u00e9\\uD800\":2}]}]", "#/0/a/1/c\\\n\u00e9\\uD800: lone surrogate \\uD800" + kNoUtf8},
    {"{\"a\":\"\\udc00\" /* c */", "#/a: lone surrogate \\udc00" + kNoUtf8},
    {"{\"a\":[\"x\",\"\\udfff\"]}", "#/a/1: lone surrogate \\udfff" + kNoUtf8},
    {"{\"k\\udc00\":1,\"k\\udc01\":2}", "#/k\\udc00: lone surrogate \\udc00" + kNoUtf8},
    {"{\"a\":1, /* c */ \"k/\\udc00\":{}}", "#/k~1\\udc00: lone surrogate \\udc00" + kNoUtf8},
    {"[1, // \"\\udc00\" 1e999999999999999999999999 -\n {\"a\": \"\\ud834\\u0041\"}]",
     "#/1/a: lone surrogate \\ud834" + kNoUtf8},
    {"-", "* Line 1, Column 1\n  '-' is not a number."},
    {"{\"a\": -}", "* Line 1, Column 7\n  '-' is not a number."},
    {"[1,\r\n -]", "* Line 2, Column 2\n  '-' is not a number."},
};

// Numbers, strings, structure and limits where rapidjson and JsonCpp differ,
// or could: every one must come out as JsonCpp's reader has it, but for the
// texts above.
TEST(FastParser, AcceptsAndRefusesAsJsonCpp) {
  const std::vector<std::string> texts = {
      // integers at the Int64 / UInt64 edges, -0, integers becoming doubles
      "0", "-0", "7", "-7", "2147483647", "2147483648", "-2147483649", "4294967296",
      "9223372036854775807", "9223372036854775808", "-9223372036854775808",
      "-9223372036854775809", "18446744073709551615", "18446744073709551616",
      "123456789012345678901234567890", "-123456789012345678901234567890",
      // doubles: -0.0, large, tiny, subnormal, out of range, exponents
      "-0.0", "0.0", "1.5", "-1.5e-3", "1E5", "1e+5", "2.5E-07", "1.7976931348623157e308",
      "1.7976931348623159e308", "2.2250738585072014e-308", "4.9e-324", "5e-324", "2e-324",
      "1e-400", "-1e-400", "1e400", "-1e400", "0.1000000000000000055511151231257827",
      "3.141592653589793238462643383279502884197",
      // JsonCpp's laxer numbers and special floats
      "01", "-01", "1.", "1.e5", ".5", "-", "--1", "1e", "1e+", "+1", "0x10",
      "NaN", "-NaN", "Infinity", "-Infinity", "Inf", "-Inf", "nan", "infinity", "Infinityx",
      "[NaN,Infinity,-Infinity]", "[1.0,-0,NaN]",
      // strings: escapes, surrogates, NUL, raw control characters, non-ASCII
      "\"\"", "\"\\u0000\"", "\"a\\u0000b\"", "\"\\ud834\\udd1e\"", "\"\\uD834\\uDD1E\"",
      "\"\\udc00\"", "\"\\ud800\"", "\"\\ud800\\u0041\"", "\"\\ud800x\"", "\"\\ud800\\ud800\"",
      "\"\\/\\\\\\\"\\b\\f\\n\\r\\t\"", "\"\\x\"", "\"\\u12\"", "\"\\u00e9\"", "\"a\tb\"",
      "\"a\nb\"", "\"\x7f\"", "\"caf\xc3\xa9 \xe2\x82\xac \xf0\x9d\x84\x9e\"", "\"open",
      // structure: duplicates, trailing commas, comments, BOM, roots, garbage
      "{\"a\":1,\"a\":2}", "{\"a\":{\"b\":1},\"a\":[2]}", "{\"a\":[1],\"a\":{}}", "[1,2,]",
      "{\"a\":1,}", "[,]", "[1,,2]", "{,}", "{1:2}", "{'a':1}", "{\"a\"}", "{\"a\":}",
      "// c\n[1]", "[1 /* c */]", "[1, // c\r 2]", "[1 // c\r, 2]\n]", "/* open", "[1]//",
      "\xef\xbb\xbf[1]", "", " ", "\t\r\n", "[1] x", "[1]\n", " [1] ", "[1]]", "{}{}",
      "{\"\":1}", "{\"a\\u0000b\":1,\"a\":2}", "[true,false,null]", "tru", "nul", "[true",
      "{\"b\":1,\"a\":2,\"c\":{\"z\":[],\"y\":{}}}", "[[[]]]", "[{}]",
      Text("\"a\0b\"", 5), Text("[1]\0", 4), Text("\0", 1),
      // nesting around the limit
      Nested(999, "[", "]"), Nested(1000, "[", "]"), Nested(1001, "[", "]"),
      Nested(999, "[", "]", "1"), Nested(1000, "[", "]", "1"), Nested(999, "{\"a\":", "}", "{}"),
      Nested(1000, "{\"a\":", "}", "{}"), Nested(999, "{\"a\":", "}", "1"),
      Nested(500, "[{\"a\":", "}]"), Nested(100000, "[", "]"),
  };
  std::vector<std::string> all = texts;
  for (const auto& refused : kRefusedBeyondJsonCpp) all.push_back(refused.first);
  for (const std::string& text : all) {
    SCOPED_TRACE("text: " + text.substr(0, 60));
    const Outcome fast = ByStringToJson(text);
    const auto beyond = kRefusedBeyondJsonCpp.find(text);
    if (beyond != kRefusedBeyondJsonCpp.end()) {
      EXPECT_FALSE(fast.accepted);
      EXPECT_EQ(fast.message, "Failed to parse JSON: " + beyond->second);
      continue;
    }
    const Outcome expected = ByJsonCpp(text);
    ASSERT_EQ(fast.accepted, expected.accepted) << fast.message << " / " << expected.message;
    if (expected.accepted) {
      EXPECT_TRUE(Same(fast.document, expected.document));
    } else {
      EXPECT_EQ(fast.message, expected.message);
    }
  }
}

// Where the reader of the document reads a double, an integer beyond a
// document's integers is JsonCpp's double, by the fast parser and through
// JsonCpp's reader alike (a comment sends the text there); elsewhere it is
// refused as before, at the first such place, and past the doubles always.
TEST(FastParser, ReadsAnIntegerOutOfRangeAsJsonCppWhereADoubleIsRead) {
  const JsonWrapper::ReadsAsReal at_r = [](const std::string& pointer) {
    return pointer.size() >= 2 && pointer.compare(pointer.size() - 2, 2, "/r") == 0;
  };
  const std::string big = "18446744073709551616";
  const std::string past_doubles(400, '9');
  const std::vector<std::pair<std::string, std::string>> texts = {
      // text, the refusal's path ("" when read)
      {"{\"r\":" + big + "}", ""},
      {"{\"r\":-9223372036854775809}", ""},
      {"{\"a\":[{\"r\":123456789012345678901234567890},{\"r\":-" + big + "}],\"r\":1}", ""},
      {"{\"r\":" + big + ",\"i\":" + big + "}", "#/i"},
      {"{\"i\":[" + big + "],\"r\":" + big + "}", "#/i/0"},
      {"{\"r\":[" + big + "]}", "#/r/0"},
      {"[" + big + "]", "#/0"},
  };
  for (const auto& [plain, refused_at] : texts) {
    for (const std::string& text : {plain, plain + " // c"}) {
      SCOPED_TRACE("text: " + text);
      Outcome outcome;
      try {
        outcome.document = StringToJson(text, at_r);
        outcome.accepted = true;
      } catch (const KORA::Exceptions::Exception& exc) {
        outcome.message = exc.what();
      }
      if (refused_at.empty()) {
        const Outcome expected = ByJsonCpp(text);
        ASSERT_TRUE(expected.accepted && outcome.accepted) << outcome.message;
        EXPECT_TRUE(Same(outcome.document, expected.document));
      } else {
        EXPECT_EQ(outcome.message, "Failed to parse JSON: " + refused_at + kOutOfRange);
      }
      EXPECT_THROW(StringToJson(text), KORA::Exceptions::Exception);  // without: refused everywhere
    }
  }
  try {
    StringToJson("{\"r\":" + past_doubles + "}", at_r);
    FAIL() << "an integer past the doubles was read";
  } catch (const KORA::Exceptions::Exception& exc) {
    EXPECT_EQ(std::string(exc.what()), ByJsonCpp("{\"r\":" + past_doubles + "}").message);
  }
}

/// JsonTextWriter's text of `value` against JsonToString's.
void ExpectWrittenAsJsonToString(const Json::Value& value) {
  std::string text;
  KORA::JsonTextWriter(text).Value(value);
  EXPECT_EQ(text, JsonToString(value));
}

TEST(JsonTextWriter, WritesAsJsonToString) {
  // Every document the reader table accepts.
  for (const char* text : {"[0,-0,9223372036854775807,18446744073709551615,-9223372036854775808]",
                           "[18446744073709551616.0,1e308,-1e308,5e-324,-0.0,1e21,1e-7,123456789.0]",
                           "[NaN,Infinity,-Infinity,0.1,100,1e+100]",
                           "{\"b\":1,\"a\":[{},[],\"\"],\"\":null,\"a\\u0000b\":true,\"ab\":false}",
                           "\"\\ud834\\udd1e \\u0000 \\u001f \\u007f\""}) {
    SCOPED_TRACE(text);
    ExpectWrittenAsJsonToString(StringToJson(text));
  }
  // What JsonCpp's reader makes of lone surrogates, which StringToJson
  // refuses: bytes that are not UTF-8, and a pair with the next escape.
  ExpectWrittenAsJsonToString(Json::Value("\xed\xa0\x80\xf0\x90\x81\x81 \xed\xb0\x80"));
  // Every byte in a string, and bytes that are not UTF-8 (written as U+FFFD).
  std::string bytes;
  for (int c = 1; c < 256; ++c) bytes += static_cast<char>(c);
  ExpectWrittenAsJsonToString(Json::Value(bytes));
  for (const char* text : {"\xc3", "\xe2\x82", "\xf0\x9d\x84", "\xc0\xaf", "\xed\xa0\x80",
                           "\xf4\x90\x80\x80", "\xf8\x88\x80\x80\x80", "\xff\xfe", "a\xc3"}) {
    ExpectWrittenAsJsonToString(Json::Value(text));
  }
  // Names sort as JsonCpp sorts them: bytes unsigned, a prefix first.
  Json::Value object(Json::objectValue);
  for (const char* name : {"b", "a", "ab", "A", "\xc3\xa9", "_", "$ref", "a b"}) object[name] = 1;
  ExpectWrittenAsJsonToString(object);
  ExpectWrittenAsJsonToString(StringToJson(Nested(499, "[{\"k\":", "}]", "-0.0")));
}

TEST(JsonTextWriter, WritesDoublesAsJsonToString) {
  using Limits = std::numeric_limits<double>;
  std::vector<double> values = {0.0, -0.0, 1.0, -1.0, 0.1, 1.0 / 3.0, 1e16, 1e17, 1e-5, 1e-4,
                                123456789012345678.0, 5e-324, 2.2250738585072014e-308,
                                Limits::max(), Limits::min(), Limits::quiet_NaN(),
                                -Limits::quiet_NaN(), Limits::infinity(), -Limits::infinity()};
  std::mt19937_64 random(20240917);
  for (int i = 0; i < 20000; ++i) {
    const std::uint64_t bits = random();
    double value;
    std::memcpy(&value, &bits, sizeof value);
    values.push_back(value);                                        // any bit pattern
    values.push_back(static_cast<double>(bits % 100000) / 1000.0);  // short decimals
  }
  for (const double value : values) {
    std::string text;
    KORA::JsonTextWriter(text).Double(value);
    ASSERT_EQ(text, JsonToString(Json::Value(value))) << value;
  }
}

// The range in which the digits are worked out here rather than by
// std::to_chars (1e-11 to 1e17, fixed notation and short exponents) and a
// little beyond: random mantissas at each binary exponent, every power of
// ten with its neighbours, and values whose digits end in runs of zeros.
TEST(JsonTextWriter, WritesDoublesInAndAroundTheExactRangeAsJsonToString) {
  std::vector<double> values;
  std::mt19937_64 random(20261221);
  for (int exponent = -42; exponent <= 58; ++exponent) {
    for (int i = 0; i < 200; ++i) {
      const double mantissa = 1.0 + static_cast<double>(random() >> 12) * 0x1p-52;
      values.push_back(std::ldexp(mantissa, exponent));
    }
  }
  for (int power = -13; power <= 18; ++power) {
    const double ten = std::pow(10.0, power);
    values.push_back(ten);
    values.push_back(std::nextafter(ten, 0.0));
    values.push_back(std::nextafter(ten, 1e300));
  }
  for (const double value : {1.5, 20.0, 21.7, -2000.0, 12345678.0, 123456789.0, 0.000123,
                             99999999999999999.0, 9999999999999998.0, 0.00099999999999999999,
                             1234567890123456.7, 10000000000000001.0, 2.5e-7, 1e-7, 3e-11,
                             1.0000000000000001e-5, 9.9999999999999995e-8}) {
    values.push_back(value);
  }
  for (const double magnitude : std::vector<double>(values)) values.push_back(-magnitude);
  for (const double value : values) {
    std::string text;
    KORA::JsonTextWriter(text).Double(value);
    ASSERT_EQ(text, JsonToString(Json::Value(value))) << value;
  }
}

// Texts are scanned for escapes several bytes at a time: each kind of byte,
// and the bytes either side of the ranges that are escaped, at every place
// in a text longer than one step of the scan.
TEST(JsonTextWriter, EscapesAByteWhereverItSits) {
  for (const char* bytes : {"\"", "\\", "\n", "\x01", "\x1f", " ", "!", "#", "[", "]", "\x7f",
                            "\xc3\xa9", "\xe2\x82\xac", "\xff", "\x80"}) {
    for (std::size_t at = 0; at <= 20; ++at) {
      std::string value(20, 'a');
      value.insert(at, bytes);
      SCOPED_TRACE(::testing::Message() << "byte " << int(static_cast<unsigned char>(bytes[0]))
                                        << " at " << at);
      ExpectWrittenAsJsonToString(Json::Value(value));
    }
  }
}

// The writer appends after what the string holds and makes room as it goes,
// past whatever the string had reserved.
TEST(JsonTextWriter, AppendsAfterTheTextAndGrowsAsNeeded) {
  Json::Value document(Json::arrayValue);
  for (int i = 0; i < 2000; ++i) {
    document.append(i % 3 == 0 ? Json::Value(1.0 / (i + 1)) : Json::Value(std::string(i % 40, 'q')));
  }
  std::string reserved;
  reserved.reserve(8192);
  reserved = "[1]\n";
  for (const std::string& before : {std::string(), std::string("prefix "), std::string(5000, 'p'),
                                    reserved}) {
    std::string text = before;
    KORA::JsonTextWriter(text).Value(document);
    ASSERT_EQ(text, before + JsonToString(document));
    {
      KORA::JsonTextWriter writer(text);  // a second writer goes on after the first
      writer.Int(-7);
      writer.Raw(',');
      writer.String(std::string("\"x\""));
    }
    EXPECT_EQ(text, before + JsonToString(document) + "-7,\"\\\"x\\\"\"");
  }
}

/// SpillJsonTextWriter's text of the spill read from `document` (after
/// seeding it, with `seed`) against JsonToString of SpillJsonWriter's
/// document.
void ExpectSpillWrittenAsJsonToString(const Json::Value& document, bool seed) {
  const KORA::SpillJsonReader reader("test");
  KORA::Data data;
  data.SetSpill(reader.Read(document));
  if (seed) KORA::MapCppTrackerPRSeed().process(&data);
  std::string text;
  KORA::SpillJsonTextWriter("test").Write(*data.GetSpill(), text);
  EXPECT_EQ(text, JsonToString(KORA::SpillJsonWriter("test").Write(*data.GetSpill())));
}

// Read as JsonCpp reads it, written as JsonToString writes it.
TEST(SpillJsonTextWriter, WritesTheSampleRunAsJsonToString) {
  const std::string command =
      std::string("gzip -dc ") + KORA_SOURCE_DIR + "/data/sample_run.jsonl.gz";
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string line;
  int spills = 0;
  for (int c = std::fgetc(pipe); c != EOF; c = std::fgetc(pipe)) {
    if (c != '\n') {
      line += static_cast<char>(c);
      continue;
    }
    if (line.find_first_not_of(" \t\r") != std::string::npos) {
      SCOPED_TRACE("spill " + std::to_string(spills));
      const Json::Value document = StringToJson(line);
      const Outcome expected = ByJsonCpp(line);
      ASSERT_TRUE(expected.accepted);
      EXPECT_TRUE(Same(document, expected.document));
      ExpectSpillWrittenAsJsonToString(document, false);
      ExpectSpillWrittenAsJsonToString(document, true);
      ++spills;
    }
    line.clear();
  }
  ASSERT_EQ(pclose(pipe), 0);
  EXPECT_GT(spills, 100);
}

TEST(SpillJsonTextWriter, WritesAwkwardSpillsAsJsonToString) {
  const std::string vector = "{\"x\":-0.0,\"y\":1e-320,\"z\":1.7976931348623157e308}";
  const std::string text_member =
      "\"long \\\"text\\\" \\\\ with\\ttabs\\n, caf\\u00e9, \\u20ac, \\ud834\\udd1e, \\u0001 " +
      std::string(2000, 'x') + "\"";
  const std::vector<std::string> documents = {
      kPhysicsSpill,
      "{}",
      "{\"recon_events\":[]}",
      "{\"recon_events\":[{}],\"errors\":{}}",
      // Unknown members sorting before, between and after the known ones, at
      // every level, with non-finite numbers, integer edges and deep nesting.
      "{\"$a\":NaN,\"daq_event_type\":\"physics_event\",\"e\":[Infinity,-Infinity],"
      "\"run_number\":-2147483648,\"s\":18446744073709551615,\"spill_number\":2147483647,"
      "\"z\":-9223372036854775808,\"deep\":" + Nested(990, "[", "]", "{\"k\":-0.0}") + ","
      "\"text\":" + text_member + ",\"recon_events\":[{\"a\":1,\"part_event_number\":3,"
      "\"q\":" + text_member + ",\"scifi_event\":{\"a\":[],\"h\":null,\"r\":{},\"t\":\"\","
      "\"spacepoints\":[{\"a\":0,\"npe\":1,\"o\":1e-300,\"position\":" + vector + ",\"s\":1,"
      "\"station\":5,\"u\":2,\"tracker\":1,\"z\":3},{}],"
      "\"helical_tracks\":[{\"tracker\":1,\"charge\":1,\"position\":" + vector +
      ",\"momentum\":" + vector + ",\"d\":1,\"n\":2,\"q\":3,\"spacepoints\":[null,"
      "{\"$ref\":\"#/recon_events/0/scifi_event/spacepoints/1\"}],\"u\":4}],"
      "\"straight_tracks\":[{\"tracker\":0,\"position\":" + vector + ",\"momentum\":" + vector +
      ",\"charge\":7,\"spacepoints\":[]}],"
      "\"seeds\":[{\"tracker\":1,\"algorithm\":1,\"state_vector\":[],\"covariance\":[],"
      "\"pr_track\":null,\"b\":1,\"p\":2,\"zz\":3},{\"tracker\":0,\"algorithm\":0,"
      "\"state_vector\":[NaN],\"covariance\":[[-Infinity]],\"pr_track\":"
      "{\"$ref\":\"#/recon_events/0/scifi_event/straight_tracks/0\"}}]}}]}",
  };
  for (const std::string& text : documents) {
    SCOPED_TRACE(text.substr(0, 80));
    const Json::Value document = StringToJson(text);
    ExpectSpillWrittenAsJsonToString(document, false);
    ExpectSpillWrittenAsJsonToString(document, true);
  }
}

TEST(SpillJsonTextWriter, NeitherWriterWritesAnUnknownMemberOfAKnownName) {
  // Only a program can give an object an unknown member of a known name:
  // written where the known member goes, it would be read back as that
  // member, or refused. The setter refuses it, known member set or not.
  for (const bool run_number_set : {false, true}) {
    KORA::Spill spill;
    if (run_number_set) spill.SetRunNumber(5);
    Json::Value unknown(Json::objectValue);
    unknown["run_number"] = "not a number";
    EXPECT_THROW(spill.SetUnknownMembers(unknown), KORA::Exceptions::Exception);
    std::string text;
    KORA::SpillJsonTextWriter("test").Write(spill, text);
    EXPECT_EQ(text, JsonToString(KORA::SpillJsonWriter("test").Write(spill)));
    EXPECT_EQ(text, run_number_set ? "{\"run_number\":5}" : "{}");
  }
}

TEST(SpillJsonTextWriter, RefusesWhatSpillJsonWriterRefuses) {
  const KORA::SpillJsonReader reader("test");
  KORA::Data data;
  data.SetSpill(reader.Read(StringToJson(kPhysicsSpill)));
  KORA::SciFiEvent& scifi = *(*data.GetSpill()->GetReconEvents())[0]->GetSciFiEvent();
  // A seed whose track is outside the spill, then one pointing at a seed.
  KORA::SciFiHelicalPRTrack outside;
  scifi.seeds()[0]->setSourceTrack(&outside);
  const auto expect_refused = [&data](const char* fault) {
    std::string text;
    try {
      KORA::SpillJsonTextWriter("loc").Write(*data.GetSpill(), text);
      ADD_FAILURE() << "written: " << fault;
    } catch (const KORA::Exceptions::Exception& exc) {
      EXPECT_EQ(exc.GetLocation(), "loc");
      EXPECT_NE(std::string(exc.what()).find(fault), std::string::npos) << exc.what();
    }
    EXPECT_THROW(KORA::SpillJsonWriter("loc").Write(*data.GetSpill()), KORA::Exceptions::Exception);
  };
  expect_refused(
      "#/recon_events/0/scifi_event/seeds/0/pr_track: reference to an object that is "
      "not in the spill");
  scifi.seeds()[0]->setSourceTrack(scifi.seeds()[1]);
  expect_refused(
      "#/recon_events/0/scifi_event/seeds/0/pr_track: reference to "
      "#/recon_events/0/scifi_event/seeds/1, expected a helical or straight track");
  scifi.seeds()[0]->setSourceTrack(scifi.helical_tracks()[0]);
  scifi.seeds()[1]->setCovariance(TMatrixD(2, 2));
  expect_refused(
      "#/recon_events/0/scifi_event/seeds/1/covariance: the seed's covariance is a 2 x 2");
  scifi.seeds()[1]->setCovariance(TMatrixD(4, 4));
  data.GetSpill()->SetErrors(Json::Value(3));
  expect_refused("#/errors: the error records are not an object");
}

}  // namespace
