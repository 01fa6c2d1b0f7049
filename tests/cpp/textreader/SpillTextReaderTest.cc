// The direct reader (text to Data) against the document route
// (StringJsonConverter's JsonWrapper::StringToJson, then
// JsonCppSpillConverter, as StringDataConverter goes): whatever the direct
// reader reads, the document route reads too, into a Data written to the
// very same text, through a document and by the text writer (which copies the
// unknown members the direct reader keeps as text); whatever the document
// route refuses, the direct reader does not read.
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <json/value.h>
#include <zlib.h>

#include "framework/api/Exception.hh"
#include "framework/converter/ConverterFactory.hh"
#include "framework/interfaces/JsonWrapper.hh"
#include "platform/libKoraCpp/interfaces/Converter/SpillJsonTextWriter.hh"
#include "platform/libKoraCpp/interfaces/Converter/SpillTextReader.hh"
#include "spillformat/SpillDocuments.h"
#include "support/Nested.h"

namespace KORA {
namespace {

// Comparing text rather than objects lets one string equality cover the whole spill. The converter
// hands back a raw pointer, which the unique_ptr owns. An exception from here is not caught, so
// callers decide what it means.
std::string Written(const Data& data) {
  const std::unique_ptr<Json::Value> document(ConverterFactory().convert<Data, Json::Value>(&data));
  return JsonWrapper::JsonToString(*document);
}

/// The text of the spill the document route reads from `text`, or null;
/// its refusal in `refusal`, if asked for.
std::unique_ptr<std::string> ByDocument(const std::string& text, std::string* refusal = nullptr) {
  try {
    const std::unique_ptr<Data> data(ConverterFactory().convert<std::string, Data>(&text));
    return std::make_unique<std::string>(Written(*data));
  } catch (const Exceptions::Exception& exc) {
    if (refusal != nullptr) *refusal = exc.what();
    return nullptr;
  }
}

/// Checks that both readers agree on `text`; returns whether the direct
/// reader read it.
bool Agree(const std::string& text) {
  // The size is passed along because a text may hold a NUL byte, which would otherwise look like
  // its end. A null result means the reader declined the text.
  const std::unique_ptr<Data> direct(SpillTextReader().Read(text.c_str(), text.size()));
  const std::unique_ptr<std::string> document = ByDocument(text);
  // The check runs one way only: when the direct reader declines, the document route may read or
  // refuse the text and either is agreement. Callers that need a direct read must check the
  // returned value themselves.
  if (direct) {
    // This check does not stop the function, so the null test after it is what protects the
    // dereference. The message is cut at 200 characters because some texts run to megabytes.
    EXPECT_TRUE(document) << "read directly, refused by the document route: " << text.substr(0, 200);
    if (document) {
      EXPECT_EQ(Written(*direct), *document);
      std::string text_written;
      // The text writer works from the spill itself and builds no document, so it has to match the
      // document route's text byte for byte, member order and number format included.
      SpillJsonTextWriter("SpillTextReaderTest").Write(*direct->GetSpill(), text_written);
      EXPECT_EQ(text_written, *document);
    }
  }
  return direct != nullptr;
}

// One text with the least that is expected of the direct reader.
struct Case {
  // Becomes part of the test's name, so it has to be unique in the table and made of letters,
  // digits and underscores only.
  const char* name;
  std::string text;
  bool direct;  // whether the direct reader must read it (else it must agree only)
};

// `members` goes in without outer braces and without a leading comma, since the comma after the
// event type is already written here.
std::string Spill(const std::string& members) {
  return R"({"daq_event_type": "physics_event", )" + members + "}";
}

// The event is the first and only one, so references inside `scifi` have to start with
// `#/recon_events/0/scifi_event/`.
std::string OneEvent(const std::string& scifi) {
  return Spill(R"("recon_events": [{"part_event_number": 0, "scifi_event": {)" + scifi + "}}]");
}

// These fragments are pasted into the cases below. Those built from `kVector` must stay after it,
// as the constants of a file are initialised in order.
const std::string kPoint =
    R"({"tracker": 0, "station": 1, "position": {"x": 1.0, "y": 2.0, "z": 3.0}, "npe": 4.5})";
const std::string kVector = R"({"x": 1.0, "y": 2.0, "z": 3.0})";
const std::string kHelical = R"({"tracker": 0, "charge": 1, "position": )" + kVector +
                             R"(, "momentum": )" + kVector + "}";
// Left open after `pr_track`: each use appends the value and the closing brace, as in `{"$ref":
// "..."}}`. The two entries of the state vector go with a 2 by 2 covariance; the wrong-shape case
// pairs one entry with a single row of two.
const std::string kSeed =
    R"({"tracker": 0, "algorithm": 1, "state_vector": [1.0, 2.0], "covariance": [[1.0, 0.0], [0.0, 1.0]], "pr_track": )";

std::vector<Case> Cases() {
  std::vector<Case> cases = {
      {"TheDocumentedSpill", kPhysicsSpill, true},
      {"NonFiniteNumbers",
       OneEvent(R"("spacepoints": [{"tracker": 0, "position": {"x": NaN, "y": Infinity, "z": -Infinity}, "npe": NaN}])"),
       true},
      {"NonFiniteInUnknownMembers", Spill(R"("cuts": [NaN, -Infinity, {"a": Infinity}])"), true},
      {"UnknownMembersAtEveryLevel",
       Spill(R"("u0": true, "recon_events": [{"u1": false, "scifi_event": {"u2": null, "spacepoints": [{"u3": [1, "a"], "position": {"x": 1, "y": 2, "z": 3}}], "helical_tracks": [{"tracker": 0, "charge": -1, "position": {"x": 1, "y": 2, "z": 3}, "momentum": {"x": 1, "y": 2, "z": 3}, "u4": {"b": {}}}], "straight_tracks": [{"tracker": 1, "position": {"x": 1, "y": 2, "z": 3}, "momentum": {"x": 1, "y": 2, "z": 3}, "u5": 1.5}], "seeds": [{"tracker": 0, "algorithm": 0, "state_vector": [], "covariance": [], "pr_track": null, "u6": "s"}]}}])"),
       true},
      {"AnUnknownNameRepeatedKeepsTheLast", Spill(R"("u": 1, "u": {"a": [2]}, "v": [], "v": "w")"), true},
      {"UnknownNamesOfEveryKind",  // kept for good or copied: with a NUL, long, escaped
       Spill(R"("a\u0000b": 1, "a": 2, "~/": {"c\u0000": [3], "~/": 4, "a\u0000b": 5}, ")" +
             std::string(100, 'n') + R"(": {")" + std::string(100, 'm') +
             R"(": 5}, "\u00e9t\u00e9": {"\u00e9t\u00e9": 6})"),
       true},
      {"UnknownObjectsUnsortedWithNamesTwiceAtEveryDepth",
       Spill(R"("u": {"z": 1, "a": {"y": 2, "b": 3, "y": [4, {"n": 1, "m": 2, "n": 3}]}, "a": {"q": 1, "c": 2}, "m": {}},)"
             R"( "recon_events": [{"w": [{"b": 1, "a": 2}], "v": 1, "scifi_event": {"t": {"s": 1, "r": 2}}}])"),
       true},
      {"NumbersOfEveryKindInUnknownMembers",
       Spill(R"("n": [0, -0, -0.0, 7, 7.0, 1e3, -2.5E-3, 1.5e-300, 18446744073709551615,)"
             R"( -9223372036854775808, 9223372036854775807, 0.1, {"m": 4.9e-324, "k": -1.7976931348623157e308}])"),
       true},
      {"NumbersBeyondADoubleInUnknownMembers", Spill(R"("n": [1e400, -1e400, 123456789012345678901234567890])"),
       false},
      {"FormatNamesAtOtherLevelsAreUnknown", Spill(R"("tracker": 1, "x": {"$ref": "#/nowhere"})"), true},
      {"ReferencesEverywhere",
       OneEvent(R"("spacepoints": [)" + kPoint + "," + kPoint +
                R"(], "helical_tracks": [{"tracker": 0, "charge": 1, "position": )" + kVector +
                R"(, "momentum": )" + kVector +
                R"(, "spacepoints": [null, {"$ref": "#/recon_events/0/scifi_event/spacepoints/1"}, {"$ref": "#/recon_events/0/scifi_event/spacepoints/0"}]}], "straight_tracks": [{"tracker": 1, "position": )" +
                kVector + R"(, "momentum": )" + kVector +
                R"(, "spacepoints": []}], "seeds": [)" + kSeed +
                R"({"$ref": "#/recon_events/0/scifi_event/straight_tracks/0"}}, )" + kSeed +
                R"({"$ref": "#/recon_events/0/scifi_event/helical_tracks/0"}}])"),
       true},
      {"ListsBeforeTheObjectsTheyReferTo",
       OneEvent(R"("seeds": [)" + kSeed + R"({"$ref": "#/recon_events/0/scifi_event/helical_tracks/0"}}], "helical_tracks": [)" +
                kHelical + "]"),
       true},
      {"IntegralRealsForIntegers",
       Spill(R"("run_number": 7.0, "spill_number": 1e3, "recon_events": [{"part_event_number": -0.0, "scifi_event": {"spacepoints": [{"tracker": 1E0, "station": 2.000}]}}])"),
       true},
      {"IntegersForDoubles", OneEvent(R"("spacepoints": [{"npe": 3, "position": {"x": -1, "y": 18446744073709551615, "z": -9223372036854775808}}])"), true},
      {"NullRecordsAreAbsent", Spill(R"("recon_events": [{"scifi_event": null}])"), true},
      {"NullReconEvents", Spill(R"("recon_events": null)"), true},
      {"ErrorRecords", Spill(R"("errors": {"M": [{"message": "m\n", "type": "t"}]})"), true},
      {"LongEscapedStrings",
       R"({"daq_event_type": ")" + std::string(20000, 'a') +
             R"(\"\\\/\b\f\n\r\t\u00e9\ud83d\ude00", "note": ")" +
             [] {
               std::string s;
               for (int i = 0; i < 5000; ++i) s += "\\u20ac\\n";
               return s;
             }() + R"("})",
       true},
      {"AnOutsizedText",  // more than a thread keeps for its next spill
       OneEvent(R"("spacepoints": [)" + kPoint + R"(], "notes": ")" + std::string(3 << 20, 'n') +
                R"(", "helical_tracks": [{"tracker": 0, "charge": 1, "position": )" + kVector +
                R"(, "momentum": )" + kVector +
                R"(, "spacepoints": [{"$ref": "#/recon_events/0/scifi_event/spacepoints/0"}]}])"),
       true},
      {"NestingAtTheLimit",
       Spill(R"("deep": )" + TestSupport::Nested(JsonWrapper::kNestingLimit - 1, "[", "]")), true},
      {"NestingPastTheLimit",
       Spill(R"("deep": )" + TestSupport::Nested(JsonWrapper::kNestingLimit - 1, "[", "]", "1")),
       false},
      {"ObjectsNestedAtTheLimit",
       Spill(R"("deep": )" + TestSupport::Nested(JsonWrapper::kNestingLimit - 2, "{\"a\": ", "}", "0")),
       true},
      // What the document route refuses, or the direct reader leaves to it.
      {"NotAnObject", "[1]", false},
      {"Malformed", "{\"a\"", false},
      {"TrailingGarbage", Spill("") + " x", false},
      {"Comments", "/* c */" + Spill("\"run_number\": 1 // c\n"), false},
      {"TrailingComma", Spill("\"run_number\": 1,"), false},
      {"AKnownMemberNamedTwice", Spill(R"("run_number": 1, "run_number": "x", "run_number": 2)"), false},
      {"AFractionForAnInteger", Spill(R"("run_number": 1.5)"), false},
      {"AnIntegerPastAnInt", Spill(R"("run_number": 2147483648)"), false},
      {"AnIntegerPast64Bits", Spill(R"("u": 18446744073709551616)"), false},
      {"IntegersPast64BitsForDoubles",
       OneEvent(R"("spacepoints": [{"npe": 18446744073709551616, "position": {"x": -18446744073709551617, "y": 1, "z": 123456789012345678901234567890}}],)"
                R"( "straight_tracks": [{"tracker": 0, "position": )" + kVector + R"(, "momentum": {"x": 1, "y": 2, "z": 36893488147419103232}}],)"
                R"( "seeds": [{"tracker": 0, "algorithm": 1, "state_vector": [99999999999999999999, 2.0], "covariance": [[1.0, 0.0], [0.0, -99999999999999999999]], "pr_track": null}])"),
       true},
      {"AnIntegerPast64BitsForAnInteger", OneEvent(R"("spacepoints": [{"station": 18446744073709551616}])"), false},
      {"AnIntegerPast64BitsInAnUnknownMemberBesideADouble",
       OneEvent(R"("spacepoints": [{"npe": 1.5, "npe2": 18446744073709551616}])"), false},
      {"AnIntegerPast64BitsInTheErrors", Spill(R"("errors": {"M": [{"npe": 18446744073709551616}]})"), false},
      {"ADigitlessNumber", Spill(R"("u": -)"), false},
      {"ALoneSurrogate", Spill(R"("u": "\udc00")"), false},
      {"ALoneSurrogateInAName", Spill(R"("\ud800": 1)"), false},
      {"AWrongType", Spill(R"("daq_event_type": 1)"), false},
      {"ABoolForAnInteger", Spill(R"("run_number": true)"), false},
      {"AVectorWithAFourthMember", OneEvent(R"("spacepoints": [{"position": {"x": 1, "y": 2, "z": 3, "w": 4}}])"), false},
      {"AVectorWithoutZ", OneEvent(R"("spacepoints": [{"position": {"x": 1, "y": 2}}])"), false},
      {"ATrackWithoutMomentum", OneEvent(R"("straight_tracks": [{"tracker": 0, "position": )" + kVector + "}]"), false},
      {"ACovarianceOfTheWrongShape",
       OneEvent(R"("seeds": [{"tracker": 0, "algorithm": 1, "state_vector": [1.0], "covariance": [[1.0, 2.0]], "pr_track": null}])"),
       false},
      {"AReferenceToNowhere",
       OneEvent(R"("helical_tracks": [{"tracker": 0, "charge": 1, "position": )" + kVector + R"(, "momentum": )" + kVector +
                R"(, "spacepoints": [{"$ref": "#/recon_events/0/scifi_event/spacepoints/0"}]}])"),
       false},
      {"AReferenceWithALeadingZero",
       OneEvent(R"("spacepoints": [)" + kPoint + R"(], "helical_tracks": [{"tracker": 0, "charge": 1, "position": )" + kVector +
                R"(, "momentum": )" + kVector + R"(, "spacepoints": [{"$ref": "#/recon_events/0/scifi_event/spacepoints/00"}]}])"),
       false},
      {"AReferenceToTheWrongKind",
       OneEvent(R"("spacepoints": [)" + kPoint + R"(], "seeds": [)" + kSeed +
                R"({"$ref": "#/recon_events/0/scifi_event/spacepoints/0"}}])"),
       false},
      {"AReferenceWithAnotherMember", OneEvent(R"("seeds": [)" + kSeed + R"({"$ref": "#/a", "b": 1}}])"), false},
      {"ErrorsThatAreNoObject", Spill(R"("errors": [])"), false},
      {"ANulInTheText", std::string("{\"u\": \"a\0b\"}", 12), false},
      {"NotUtf8", Spill("\"u\": \"\xff\""), false},
  };
  return cases;
}

// Needs no set-up of its own. The parameterised test runs under `Documents/Readers`, while the
// plain tests below that share the name run under `Readers`, so a filter has to cover both.
class Readers : public ::testing::TestWithParam<Case> {};

TEST_P(Readers, AgreeOnTheDocument) {
  const Case& c = GetParam();
  const bool direct = Agree(c.text);
  if (c.direct) {
    EXPECT_TRUE(direct) << "declined by the direct reader";
  } else {
    // A text marked false may still be read directly, provided the document route reads it too.
    // When the direct reader declined, the second parse is skipped.
    EXPECT_FALSE(direct && !ByDocument(c.text));
  }
}

// The generator makes the case name the last part of the test name, as in
// `Documents/Readers.AgreeOnTheDocument/NullReconEvents`, so a single text can be run alone.
INSTANTIATE_TEST_SUITE_P(Documents, Readers, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<Case>& info) { return info.param.name; });

// An integer beyond a document's integers (@ below), by its place: where the
// format reads a double, both readers read its nearest double, as JsonCpp
// does; wherever else its value would change (integer members, unknown
// members, error records), the document route refuses it with its path and
// the direct reader declines it.
struct IntegerPast64Bits {
  const char* name;
  std::string text;
  std::string path;  // of the refusal; empty: read
};

std::string At(std::string text, const std::string& number) {
  return text.replace(text.find('@'), 1, number);
}

const std::string kSeedWith = R"({"tracker": 0, "algorithm": 1, "state_vector": [1.0, 2.0], "pr_track": null, )";
const std::string kAt = "#/recon_events/0/scifi_event";

std::vector<IntegerPast64Bits> IntegersPast64Bits() {
  return {
      {"Npe", OneEvent(R"("spacepoints": [{"npe": @}])"), ""},
      {"PositionOfASpacePoint", OneEvent(R"("spacepoints": [{"position": {"x": @, "y": 1, "z": 2}}])"), ""},
      {"MomentumOfAHelicalTrack",
       OneEvent(R"("helical_tracks": [{"tracker": 0, "charge": 1, "position": )" + kVector +
                R"(, "momentum": {"x": 1, "y": 2, "z": @}}])"),
       ""},
      {"PositionOfAStraightTrack",
       OneEvent(R"("straight_tracks": [{"tracker": 0, "position": {"x": 1, "y": @, "z": 2}, "momentum": )" + kVector + "}]"),
       ""},
      {"StateVector", OneEvent(R"("seeds": [{"tracker": 0, "algorithm": 1, "state_vector": [1.0, @], "covariance": [[1.0, 0.0], [0.0, 1.0]], "pr_track": null}])"), ""},
      {"Covariance", OneEvent(R"("seeds": [)" + kSeedWith + R"("covariance": [[1.0, 0.0], [@, 1.0]]}])"), ""},
      {"RunNumber", Spill(R"("run_number": @)"), "#/run_number"},
      {"PartEventNumber", Spill(R"("recon_events": [{"part_event_number": @}])"), "#/recon_events/0/part_event_number"},
      {"Station", OneEvent(R"("spacepoints": [{"station": @}])"), kAt + "/spacepoints/0/station"},
      {"Charge",
       OneEvent(R"("helical_tracks": [{"tracker": 0, "charge": @, "position": )" + kVector + R"(, "momentum": )" + kVector + "}]"),
       kAt + "/helical_tracks/0/charge"},
      {"Algorithm", OneEvent(R"("seeds": [{"tracker": 0, "algorithm": @, "state_vector": [], "covariance": [], "pr_track": null}])"),
       kAt + "/seeds/0/algorithm"},
      {"UnknownInTheSpill", Spill(R"("u": [@])"), "#/u/0"},
      {"UnknownNpeOfATrack",
       OneEvent(R"("straight_tracks": [{"tracker": 0, "position": )" + kVector + R"(, "momentum": )" + kVector + R"(, "npe": @}])"),
       kAt + "/straight_tracks/0/npe"},
      {"UnknownMomentumOfASpacePoint", OneEvent(R"("spacepoints": [{"momentum": {"x": @}}])"),
       kAt + "/spacepoints/0/momentum/x"},
      {"UnknownPositionOfASeed", OneEvent(R"("seeds": [)" + kSeedWith + R"("covariance": [[1.0, 0.0], [0.0, 1.0]], "position": {"x": @}}])"),
       kAt + "/seeds/0/position/x"},
      {"AnElementOfAListOfObjects", OneEvent(R"("spacepoints": [@])"), kAt + "/spacepoints/0"},
      {"ErrorRecords", Spill(R"("errors": {"M": [{"npe": @}]})"), "#/errors/M/0/npe"},
  };
}

class IntegersPast64BitsByPlace : public ::testing::TestWithParam<IntegerPast64Bits> {};

TEST_P(IntegersPast64BitsByPlace, AreReadAsTheirDoubleWhereADoubleIsRead) {
  const IntegerPast64Bits& c = GetParam();
  for (const auto& [integer, nearest] :
       {std::pair<std::string, std::string>{"18446744073709551616", "1.8446744073709552e19"},
        {"-123456789012345678901234567890", "-1.2345678901234568e29"}}) {
    const std::string text = At(c.text, integer);
    SCOPED_TRACE(text);
    const std::unique_ptr<Data> direct(SpillTextReader().Read(text.c_str(), text.size()));
    std::string refusal;
    const std::unique_ptr<std::string> document = ByDocument(text, &refusal);
    if (c.path.empty()) {
      const std::unique_ptr<std::string> as_double = ByDocument(At(c.text, nearest));
      ASSERT_TRUE(direct && document && as_double) << refusal;
      EXPECT_EQ(*document, *as_double);
      EXPECT_EQ(Written(*direct), *as_double);
    } else {
      EXPECT_FALSE(direct);
      EXPECT_EQ(refusal, "Failed to parse JSON: " + c.path +
                             ": integer beyond the range of a document's integers, -2^63 to 2^64 - 1");
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Places, IntegersPast64BitsByPlace, ::testing::ValuesIn(IntegersPast64Bits()),
                         [](const ::testing::TestParamInfo<IntegerPast64Bits>& info) { return info.param.name; });

/// The text of what `reader` reads from `text`, or "declined".
template <class Read>
std::string ReadBy(Read read, const std::string& text) {
  const std::unique_ptr<Data> data(read(text));
  return data ? Written(*data) : "declined";
}

// Numbers that simdjson's parse reads as zero, or near it, where rapidjson's
// route declines what std::from_chars cannot read: past the smallest double.
std::vector<Case> NearZero() {
  const std::string zeros(230, '0');
  std::vector<Case> cases;
  for (const auto& [name, number] : std::vector<std::pair<const char*, std::string>>{
           {"Zero", "0.0"}, {"NegativeZero", "-0.0"}, {"ZeroWithAnExponent", "0e-400"},
           {"PastTheSmallestDouble", "1e-400"}, {"JustPastIt", "2e-324"}, {"RoundedUpToIt", "2.5e-324"},
           {"Subnormal", "1e-310"}, {"AnExponentWithZerosFirst", "1E-0400"},
           {"ManyZerosAfterThePoint", "0." + zeros + "1"}, {"ManyZerosAndAnExponent", "-0." + zeros + "1e-99"}}) {
    cases.push_back({name, OneEvent(R"("spacepoints": [{"npe": )" + number + "}]"), false});
    cases.push_back({name, Spill(R"("u": [)" + number + "]"), false});
  }
  return cases;
}

TEST(Readers, SimdjsonAndRapidjsonParsesReadAlike) {
  // Read takes simdjson's parse where it can, ReadWithoutSimd rapidjson's alone: the same spills come
  // out, and the same texts are declined.
  const auto simd = [](const std::string& text) { return SpillTextReader().Read(text.c_str(), text.size()); };
  const auto rapid = [](const std::string& text) {
    return SpillTextReader().ReadWithoutSimd(text.c_str(), text.size());
  };
  std::vector<Case> cases = Cases();
  const std::vector<Case> near_zero = NearZero();
  cases.insert(cases.end(), near_zero.begin(), near_zero.end());
  cases.push_back({"DeeperThanSimdjsonTakes", Spill(R"("deep": )" + TestSupport::Nested(100, "[", "]")), true});
  // Bytes that both parses must judge as UTF-8 alike (simdjson's is the only check on its way).
  for (const char* bytes :
       {"\xc0\x80", "\xed\xa0\x80", "\xf4\x90\x80\x80", "\xf0\x9f\x98\x80", "\xe2\x82", "\x7f"}) {
    cases.push_back({"Utf8", Spill(R"("u": ")" + std::string(bytes) + R"(")"), false});
    cases.push_back({"Utf8InAName", Spill("\"" + std::string(bytes) + R"(": 1)"), false});
  }
  cases.push_back({"ANulBetweenTokens", Spill(std::string("\"u\":\0 1", 7)), false});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + (": " + c.text.substr(0, 120)));
    EXPECT_EQ(ReadBy(simd, c.text), ReadBy(rapid, c.text));
  }
  EXPECT_EQ(ReadBy(simd, near_zero[6].text), "declined");  // 1e-400, as from_chars leaves it
}

TEST(Readers, ReadEachTextOfASequenceAsIfAlone) {
  // A thread's texts go through one reader: nothing a text leaves, declined
  // in the middle or outsized, may show in the next one.
  std::vector<Case> cases = Cases();
  // The copy is needed because inserting a vector's own elements into itself may reallocate it and
  // leave the source iterators dangling.
  const std::vector<Case> forward = cases;
  // Forward then backward: A, B, C becomes A, B, C, C, B, A. Neighbours in the table so meet in
  // both orders, and a declined text is followed by a different one each way.
  cases.insert(cases.end(), forward.rbegin(), forward.rend());
  for (const Case& c : cases) {
    // All cases share one test here, so the trace is what tells which text a failure belongs to.
    SCOPED_TRACE(c.name);
    const bool direct = Agree(c.text);
    if (c.direct) {
      EXPECT_TRUE(direct);
    }
  }
}

TEST(Readers, ReadEveryLineOfTheSampleRunDirectlyAndAlike) {
  // The path is joined by literal concatenation, so the macro has to expand to a quoted string.
  gzFile file = gzopen(KORA_SOURCE_DIR "/data/sample_run.jsonl.gz", "rb");
  ASSERT_NE(file, nullptr);
  std::string all;
  char buffer[1 << 16];
  // gzread returns the bytes it stored, 0 at the end and -1 on an error. The signed type lets one
  // comparison stop on both, and the cast sees positive values only.
  int read = 0;
  while ((read = gzread(file, buffer, sizeof buffer)) > 0) all.append(buffer, static_cast<std::size_t>(read));
  gzclose(file);
  std::size_t lines = 0, start = 0;
  // The whole file is gathered first, so a line that straddles two buffers is still whole here.
  // For "a\n\nb" the loop takes "a", skips the empty line at 2, takes "b" up to the end at 4, and
  // stops with `start` at 5.
  while (start < all.size()) {
    std::size_t end = all.find('\n', start);
    if (end == std::string::npos) end = all.size();
    const std::string line = all.substr(start, end - start);
    start = end + 1;
    // Blank lines are skipped before counting, so the number in a failure message counts non-blank
    // lines only.
    if (line.empty()) continue;
    ++lines;
    // Stricter than the table's false cases: a line of the sample that the direct reader leaves to
    // the document route fails the test, even if that route reads it.
    EXPECT_TRUE(Agree(line)) << "line " << lines << " declined";
  }
  // Without this floor an empty or very short file would pass with little or nothing compared; at
  // least 101 non-blank lines are required.
  EXPECT_GT(lines, 100u);
}

}  // namespace
}  // namespace KORA
