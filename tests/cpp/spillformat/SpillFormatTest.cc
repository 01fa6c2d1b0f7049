// The JSON form of a spill: round trips, refused documents, the reference
// tables left behind, and what the writer refuses.

#include <cmath>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "TObject.h"
#include "TProcessID.h"
#include "framework/api/Exception.hh"
#include "framework/api/NullInputException.hh"
#include "framework/interfaces/Converter/CppJsonSpillConverter.hh"
#include "framework/interfaces/Converter/JsonCppSpillConverter.hh"
#include "framework/interfaces/JsonWrapper.hh"
#include "framework/reference/RefManager.hh"
#include "spillformat/SpillDocuments.h"

namespace KORA {
namespace {

using ReferenceResolver::JsonToCpp::RefManager;

// The converter is a temporary, and the spill it returns is owned by the caller and outlives it.
// Exceptions pass through, which the tests of refused documents rely on.
std::unique_ptr<Data> Read(const Json::Value& document) {
  return std::unique_ptr<Data>(JsonCppSpillConverter().convert(&document));
}

// The converter returns a heap-allocated document. It is copied into the return value before the
// temporary unique_ptr frees it at the end of the statement.
Json::Value Write(const Data& data) {
  return *std::unique_ptr<Json::Value>(CppJsonSpillConverter().convert(&data));
}

/// The same document, compared as written: member order is fixed, doubles
/// carry 17 digits, reals keep their ".0", and NaN equals NaN.
void ExpectSameDocument(const Json::Value& expected, const Json::Value& actual) {
  EXPECT_EQ(JsonWrapper::JsonToString(expected), JsonWrapper::JsonToString(actual));
}

// Size of the table in which references to TObject pointers are looked up by path. Tests expect 0
// after a read, whether it succeeded or threw, since an entry left behind would be a raw pointer
// that can outlive its object.
size_t ObjectTableEntries() {
  return RefManager::GetInstance().GetTypedPointerValueTable<TObject>()->_data.size();
}

/// The value at a JSON Pointer "#/a/0/b" of `document`, made if absent.
Json::Value& At(Json::Value& document, const std::string& pointer) {
  // The walk starts at the whole document, so "#" and "#/", which have no segments, return the
  // document itself.
  Json::Value* value = &document;
  std::istringstream segments(pointer.size() > 2 ? pointer.substr(2) : std::string());
  std::string segment;
  while (std::getline(segments, segment, '/')) {
    // The type of the current value decides how a segment is read: as an index in an array, as a
    // member name otherwise. For "#/a/0/b" that is member a, element 0, member b. Segments are not
    // unescaped, so a name containing a slash cannot be reached this way.
    value = value->isArray() ? &(*value)[std::stoi(segment)] : &(*value)[segment];
  }
  return *value;
}

/// `document` with the member at `pointer` replaced by `replacement` (a JSON
/// text), or removed when there is none.
Json::Value Mutated(const std::string& document, const std::string& pointer,
                    const std::optional<std::string>& replacement) {
  // The text is parsed afresh on each call, so a case never sees the change made by another.
  Json::Value mutated = JsonWrapper::StringToJson(document);
  if (replacement) {
    // At creates a missing member, so a replacement can also add one, as the case that gives a
    // position a fourth component "t" does.
    At(mutated, pointer) = JsonWrapper::StringToJson(*replacement);
  } else {
    // Removal needs the parent, so the pointer is split at its last slash: ".../covariance/4"
    // becomes the list ".../covariance" and the index 4. For a top-level member such as
    // "#/run_number" the parent is "#", the document.
    const size_t slash = pointer.rfind('/');
    Json::Value& parent = At(mutated, pointer.substr(0, slash));
    const std::string last = pointer.substr(slash + 1);
    if (parent.isArray()) {
      Json::Value removed;
      // removeIndex closes the gap, so later elements move down by one and the list gets shorter;
      // no null is left in the place.
      parent.removeIndex(static_cast<Json::ArrayIndex>(std::stoi(last)), &removed);
    } else {
      parent.removeMember(last);
    }
  }
  return mutated;
}

// --- Round trip -------------------------------------------------------------

struct RoundTripCase {
  // The name becomes part of the test's name, so it must be unique within the table and use only
  // letters, digits and underscores.
  const char* name;
  std::string document;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the short name in place
// of the whole document.
void PrintTo(const RoundTripCase& c, std::ostream* out) { *out << c.name; }

class RoundTrip : public ::testing::TestWithParam<RoundTripCase> {};

TEST_P(RoundTrip, ReadThenWriteGivesTheSameDocument) {
  const Json::Value document = JsonWrapper::StringToJson(GetParam().document);
  const std::unique_ptr<Data> data = Read(document);
  ExpectSameDocument(document, Write(*data));
  // And the copy of what was read writes the same document too.
  ExpectSameDocument(document, Write(Data(*data)));
  // Reading fills the table to resolve references, and nothing may remain in it once the spill is
  // built.
  EXPECT_EQ(ObjectTableEntries(), 0u);
}

// Each document is already in the form the writer produces, because the comparison is of text: an
// integer in a double member would come back as 1.0 and fail. The numbers sit at the edges: 5e-324
// is the smallest positive double, 0.30000000000000004 needs all 17 digits, -0.0 must keep its
// sign, and the last case holds both ends of the 32-bit int range.
const RoundTripCase kRoundTrips[] = {
    {"physics_spill", kPhysicsSpill},
    {"empty_spill", "{}"},
    {"no_recon_events", R"({"daq_event_type": "start_of_run", "run_number": 3, "spill_number": -1})"},
    {"empty_recon_event_list", R"({"daq_event_type": "physics_event", "recon_events": []})"},
    {"recon_event_without_members", R"({"recon_events": [{}, {"scifi_event": {}}]})"},
    {"empty_lists_stay_empty", R"({"recon_events": [{"scifi_event":
        {"spacepoints": [], "helical_tracks": [], "straight_tracks": [], "seeds": []}}]})"},
    {"track_without_spacepoints", R"({"recon_events": [{"scifi_event": {"helical_tracks": [
        {"tracker": 1, "charge": 1, "position": {"x": 0.0, "y": 0.0, "z": 0.0},
         "momentum": {"x": 0.0, "y": 0.0, "z": 0.0}}]}}]})"},
    {"non_finite_numbers", R"({"recon_events": [{"scifi_event": {
        "spacepoints": [{"npe": NaN, "position": {"x": Infinity, "y": -Infinity, "z": NaN}}],
        "seeds": [{"tracker": 0, "algorithm": 1, "state_vector": [NaN, Infinity],
                   "covariance": [[-Infinity, 0.0], [0.0, NaN]], "pr_track": null}]}}],
        "weight": NaN})"},
    {"exact_doubles", R"({"recon_events": [{"scifi_event": {"spacepoints": [
        {"npe": 0.1}, {"npe": 5e-324}, {"npe": 1.7976931348623157e308}, {"npe": -0.0},
        {"npe": 0.30000000000000004}, {"position": {"x": 1e-300, "y": 123456789.12345679, "z": 2.5}}]}}]})"},
    {"unknown_members_of_every_shape", R"({"a": null, "b": [1, "two", {"three": 3.0}],
        "c": {"nested": {"deep": true}}, "recon_events": [{"d": false, "scifi_event": {"e": "text",
        "spacepoints": [{"f": [], "tracker": 2}]}}]})"},
    {"large_and_negative_integers", R"({"run_number": 2147483647, "spill_number": -2147483648})"},
};

INSTANTIATE_TEST_SUITE_P(Documents, RoundTrip, ::testing::ValuesIn(kRoundTrips),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SpillRead, TheDocumentedExampleRoundTrips) {
  std::ifstream file(std::string(KORA_SOURCE_DIR) + "/docs/spill-format.md");
  const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  // The example is the last json block of the page, so a block added after it would be tested in
  // its place. A page that cannot be opened gives an empty text, and the assertion below then
  // stops the test.
  const size_t begin = text.rfind("```json\n");
  ASSERT_NE(begin, std::string::npos);
  const size_t end = text.find("```", begin + 8);
  // The 8 skips the opening fence: three backticks, "json" and the newline.
  const Json::Value example = JsonWrapper::StringToJson(text.substr(begin + 8, end - begin - 8));
  const std::unique_ptr<Data> data = Read(example);
  ExpectSameDocument(example, Write(*data));
  const SciFiEvent* event = data->GetSpill()->GetReconEvents()->at(0)->GetSciFiEvent();
  EXPECT_EQ(event->seeds().size(), 2u);
  // The example must keep its second seed pointing at the first straight track of the same event.
  // This compares addresses, so a track with equal values would not pass.
  EXPECT_EQ(event->seeds().at(1)->getSourceTrack(), event->straight_tracks().at(0));
}

TEST(SpillRead, ReferencesLeadToTheObjectsReadAtTheirPlaces) {
  const std::unique_ptr<Data> data = Read(JsonWrapper::StringToJson(kPhysicsSpill));
  const std::vector<ReconEvent*>& events = *data->GetSpill()->GetReconEvents();
  ASSERT_EQ(events.size(), 3u);
  SciFiEvent* first = events[0]->GetSciFiEvent();
  SciFiEvent* second = events[1]->GetSciFiEvent();
  // The third recon event has no "scifi_event" member, which reads as a null pointer and not as an
  // empty event.
  EXPECT_EQ(events[2]->GetSciFiEvent(), nullptr);

  SciFiHelicalPRTrack* helical = first->helical_tracks().at(0);
  EXPECT_EQ(helical->charge(), -1);
  EXPECT_EQ(helical->momentum().z(), 10.0);
  // The size is asserted before the slots are compared, since At also gives null for an index
  // outside the array.
  ASSERT_EQ(helical->get_spacepoints_pointers()->GetSize(), 2);
  EXPECT_EQ(helical->get_spacepoints_pointers()->At(0), first->spacepoints().at(0));
  EXPECT_EQ(helical->get_spacepoints_pointers()->At(1), first->spacepoints().at(1));

  TRefArray* straight_points = first->straight_tracks().at(0)->get_spacepoints_pointers();
  // The null reference still takes up a slot, so the size is 2 and the positions in the list are
  // kept.
  ASSERT_EQ(straight_points->GetSize(), 2);
  EXPECT_EQ(straight_points->At(0), first->spacepoints().at(2));
  EXPECT_EQ(straight_points->At(1), nullptr);  // a null reference reads as an empty slot

  EXPECT_EQ(first->seeds().at(0)->getSourceTrack(), helical);
  EXPECT_EQ(first->seeds().at(1)->getSourceTrack(), first->straight_tracks().at(0));
  // The state vector is held as a matrix of one column, so its fifth element is at (4, 0).
  EXPECT_EQ(first->seeds().at(0)->getStateVector()(4, 0), -0.1);
  EXPECT_EQ(first->seeds().at(0)->getCovariance()(4, 4), 2.5e-07);

  // Across recon events.
  EXPECT_EQ(second->seeds().at(0)->getSourceTrack(), helical);
  // The second event's track refers to a space point of the first, so references have to be
  // resolved over the whole spill and not event by event.
  EXPECT_EQ(second->straight_tracks().at(0)->get_spacepoints_pointers()->At(0),
            first->spacepoints().at(1));
  EXPECT_EQ(second->seeds().at(1)->getSourceTrack(), nullptr);

  EXPECT_TRUE(data->GetSpill()->GetErrors().isMember("MapCppTrackerPRSeed"));
}

/// Expects every reference of `data`, read from kPhysicsSpill (or copied from
/// such a read), to lead to the object at its place in `data` itself.
void ExpectPhysicsSpillReferencesResolve(Data& data) {
  // The expected addresses are taken from `data` itself, so a copy whose references still led into
  // the spill it was copied from would fail here. A failed ASSERT leaves only this helper, and the
  // calling test goes on.
  const std::vector<ReconEvent*>& events = *data.GetSpill()->GetReconEvents();
  ASSERT_EQ(events.size(), 3u);
  SciFiEvent* first = events[0]->GetSciFiEvent();
  SciFiEvent* second = events[1]->GetSciFiEvent();
  SciFiHelicalPRTrack* helical = first->helical_tracks().at(0);
  SciFiStraightPRTrack* straight = first->straight_tracks().at(0);
  EXPECT_EQ(helical->get_spacepoints_pointers()->At(0), first->spacepoints().at(0));
  EXPECT_EQ(helical->get_spacepoints_pointers()->At(1), first->spacepoints().at(1));
  EXPECT_EQ(straight->get_spacepoints_pointers()->At(0), first->spacepoints().at(2));
  EXPECT_EQ(first->seeds().at(0)->getSourceTrack(), helical);
  EXPECT_EQ(first->seeds().at(1)->getSourceTrack(), straight);
  EXPECT_EQ(second->seeds().at(0)->getSourceTrack(), helical);
  EXPECT_EQ(second->straight_tracks().at(0)->get_spacepoints_pointers()->At(0),
            first->spacepoints().at(1));
}

TEST(SpillRead, ReferencesResolveAcrossTheWrapOfTheObjectIDs) {
  // A long-lived process: the object IDs are about to run past their 32-bit
  // end. Each read and each copy takes a few IDs, so they wrap round within
  // the first reads; earlier spills stay alive meanwhile.
  const UInt_t start = ~UInt_t(0) - 12;
  // The next new ID is the count plus one, so this leaves 12 IDs before the end of the range.
  TProcessID::SetObjectCount(start);
  const Json::Value document = JsonWrapper::StringToJson(kPhysicsSpill);
  std::vector<std::unique_ptr<Data>> kept;
  bool wrapped = false;
  for (int spill = 0; spill < 6; ++spill) {
    std::unique_ptr<Data> data = Read(document);
    auto copy = std::make_unique<Data>(*data);
    // The count rises with each ID handed out, so a value below `start` can only come from the
    // wrap. The flag stays set once this has been seen.
    wrapped = wrapped || TProcessID::GetObjectCount() < start;
    for (Data* each : {data.get(), copy.get()}) {
      ExpectPhysicsSpillReferencesResolve(*each);
      ExpectSameDocument(document, Write(*each));
    }
    // Moving the unique_ptr leaves the Data at its address, so references into it stay good.
    // Keeping the spills alive also keeps their IDs in use, and new objects have to be given
    // others.
    kept.push_back(std::move(data));
    kept.push_back(std::move(copy));
  }
  // Guards the test itself: if reads and copies came to take fewer IDs, the wrap might not be
  // reached and the checks above would prove nothing.
  EXPECT_TRUE(wrapped) << TProcessID::GetObjectCount();
  // The spills read first, before the wrap, still resolve.
  ExpectPhysicsSpillReferencesResolve(*kept.front());
  // The list holds each spill followed by its copy, so element 1 is the copy of the first spill
  // read.
  ExpectPhysicsSpillReferencesResolve(*kept.at(1));
}

TEST(SpillRead, AbsentAndEmptyReconEventListsDiffer) {
  // An absent list reads as a null pointer and an empty one as an empty vector. The writer needs
  // the difference to leave the member out in one case and write [] in the other.
  EXPECT_EQ(Read(JsonWrapper::StringToJson("{}"))->GetSpill()->GetReconEvents(), nullptr);
  const std::unique_ptr<Data> empty = Read(JsonWrapper::StringToJson(R"({"recon_events": []})"));
  ASSERT_NE(empty->GetSpill()->GetReconEvents(), nullptr);
  EXPECT_TRUE(empty->GetSpill()->GetReconEvents()->empty());
}

TEST(SpillRead, AnIntegerGivenForADoubleComesBackAsADouble) {
  const auto data = Read(JsonWrapper::StringToJson(
      R"({"recon_events": [{"scifi_event": {"spacepoints": [{"npe": 1}]}}]})"));
  // The text comparison tells 1 from 1.0, so this fails if the writer gives back the integer that
  // was read.
  ExpectSameDocument(JsonWrapper::StringToJson(
                         R"({"recon_events": [{"scifi_event": {"spacepoints": [{"npe": 1.0}]}}]})"),
                     Write(*data));
}

TEST(SpillWrite, SeedsAddedToAnEventWithoutASeedListAreWritten) {
  const auto data = Read(JsonWrapper::StringToJson(R"({"recon_events": [{"scifi_event": {}}]})"));
  SciFiEvent* event = data->GetSpill()->GetReconEvents()->at(0)->GetSciFiEvent();
  // Clearing, or replacing with nothing, must not bring a list into being: the event had no
  // "seeds" member, and the written one must have none either.
  event->clear_seeds();
  event->replace_seeds({});
  EXPECT_FALSE(Write(*data)["recon_events"][0]["scifi_event"].isMember("seeds"));
  // The first seed added has to create the list. A default seed is written with zeros, an empty
  // state vector and covariance, and a null track, which the reader accepts as a complete seed.
  event->add_seed(new SciFiSeed());
  const Json::Value written = Write(*data);
  ExpectSameDocument(JsonWrapper::StringToJson(
                         R"([{"tracker": 0, "algorithm": 0, "state_vector": [], "covariance": [],
                              "pr_track": null}])"),
                     written["recon_events"][0]["scifi_event"]["seeds"]);
  // What the writer wrote reads back.
  ExpectSameDocument(written, Write(*Read(written)));
}

// --- Refused documents --------------------------------------------------------

struct RefusedCase {
  const char* name;
  const char* pointer;                     // member of kPhysicsSpill to change
  // Removal is told apart from a JSON null: std::nullopt takes the member out, while the text
  // "null" leaves it there with a null value.
  std::optional<std::string> replacement;  // its new value; none removes it
  const char* fault_path;                  // the path the message must begin with
  const char* message = nullptr;           // the whole message, where the case gives it
};

void PrintTo(const RefusedCase& c, std::ostream* out) { *out << c.name; }

class Refused : public ::testing::TestWithParam<RefusedCase> {};

// Path of the one SciFi event that most of the tests below work on. It also fits the spills made
// by SpillOf, whose single recon event has index 0.
const std::string kEvent = "#/recon_events/0/scifi_event";

TEST_P(Refused, MessageNamesThePathOfTheFault) {
  const RefusedCase& fault = GetParam();
  const Json::Value document = Mutated(kPhysicsSpill, fault.pointer, fault.replacement);
  try {
    Read(document);
    // FAIL returns from the test and does not throw, so the handler below sees only what the
    // reader threw.
    FAIL() << "the document was accepted";
  } catch (const Exceptions::Exception& exc) {
    const std::string message = exc.GetMessage();
    // Searching backwards from position 0 can only match at the start, so this tests for a prefix.
    // The ": " makes the path complete: a fault reported at ".../seeds/1/tracker" does not pass
    // for one expected at ".../seeds/1".
    EXPECT_EQ(message.rfind(std::string(fault.fault_path) + ": ", 0), 0u) << message;
    if (fault.message != nullptr) {
      // what() is compared as a C string, which ends at the first NUL, so a raw NUL in the message
      // would cut it short and fail here.
      EXPECT_STREQ(exc.what(), fault.message);
    }
    EXPECT_EQ(exc.GetLocation(), "JsonCppSpillConverter::_convert");
  }
  // A refused document must leave the table as empty as an accepted one, or its entries would
  // point at objects destroyed with the abandoned spill.
  EXPECT_EQ(ObjectTableEntries(), 0u);
}

// A macro and not kEvent, because adjacent literals join at compile time and live for the whole
// program. The const char* members of a case would dangle if they pointed into a temporary made by
// adding to a std::string.
#define EV "#/recon_events/0/scifi_event"
// The path in the message is not always the place that was changed. A missing member of a track or
// seed is named by its own path, but a missing or extra vector component by the vector, and a
// wrong number of covariance rows by the matrix: removing row 4 leaves 4 rows for a state vector
// of 5. A reference that leads nowhere is named by the place holding it, not by its target.
const RefusedCase kRefused[] = {
    // Wrong types at each level.
    {"spill_event_type", "#/daq_event_type", "5", "#/daq_event_type"},
    {"spill_run_number_text", "#/run_number", R"("7469")", "#/run_number"},
    {"spill_run_number_fraction", "#/run_number", "7469.5", "#/run_number"},
    {"spill_run_number_real_too_large", "#/run_number", "2147483648.0", "#/run_number"},
    {"spill_run_number_nan", "#/run_number", "NaN", "#/run_number"},
    {"spill_run_number_too_large", "#/run_number", "2147483648", "#/run_number"},
    {"spill_spill_number_bool", "#/spill_number", "true", "#/spill_number"},
    {"spill_errors_list", "#/errors", "[]", "#/errors"},
    {"spill_recon_events_object", "#/recon_events", "{}", "#/recon_events"},
    {"spill_recon_events_false", "#/recon_events", "false", "#/recon_events"},
    {"recon_event_number", "#/recon_events/0", R"(5)", "#/recon_events/0"},
    {"recon_event_part_number", "#/recon_events/0/part_event_number", "1.5",
     "#/recon_events/0/part_event_number"},
    {"recon_event_scifi_list", "#/recon_events/0/scifi_event", "[]", EV},
    {"scifi_spacepoints_object", EV "/spacepoints", "{}", EV "/spacepoints"},
    {"scifi_seed_not_object", EV "/seeds/1", "[]", EV "/seeds/1"},
    {"spacepoint_npe", EV "/spacepoints/1/npe", R"("many")", EV "/spacepoints/1/npe"},
    {"spacepoint_station", EV "/spacepoints/1/station", "2.5", EV "/spacepoints/1/station"},
    {"spacepoint_station_infinite", EV "/spacepoints/1/station", "-Infinity",
     EV "/spacepoints/1/station"},
    {"vector_component", EV "/spacepoints/0/position/z", "null", EV "/spacepoints/0/position/z"},
    {"vector_missing_component", EV "/spacepoints/0/position/z", std::nullopt,
     EV "/spacepoints/0/position"},
    {"vector_extra_member", EV "/spacepoints/0/position/t", "1.0", EV "/spacepoints/0/position"},
    {"track_charge", EV "/helical_tracks/0/charge", "-1.5", EV "/helical_tracks/0/charge"},
    {"track_charge_bool", EV "/helical_tracks/0/charge", "true", EV "/helical_tracks/0/charge"},
    {"track_spacepoints_object", EV "/straight_tracks/0/spacepoints", "{}",
     EV "/straight_tracks/0/spacepoints"},
    {"seed_algorithm", EV "/seeds/0/algorithm", R"("helical")", EV "/seeds/0/algorithm"},
    {"seed_state_vector_object", EV "/seeds/0/state_vector", "{}", EV "/seeds/0/state_vector"},
    {"seed_state_element", EV "/seeds/0/state_vector/3", "[]", EV "/seeds/0/state_vector/3"},
    // Missing required members.
    {"track_tracker", EV "/helical_tracks/0/tracker", std::nullopt, EV "/helical_tracks/0/tracker"},
    {"track_position", EV "/straight_tracks/0/position", std::nullopt,
     EV "/straight_tracks/0/position"},
    {"track_momentum", EV "/helical_tracks/0/momentum", std::nullopt,
     EV "/helical_tracks/0/momentum"},
    {"helical_charge", EV "/helical_tracks/0/charge", std::nullopt, EV "/helical_tracks/0/charge"},
    {"seed_tracker", EV "/seeds/1/tracker", std::nullopt, EV "/seeds/1/tracker"},
    {"seed_algorithm_missing", EV "/seeds/1/algorithm", std::nullopt, EV "/seeds/1/algorithm"},
    {"seed_state_vector", EV "/seeds/1/state_vector", std::nullopt, EV "/seeds/1/state_vector"},
    {"seed_covariance", EV "/seeds/1/covariance", std::nullopt, EV "/seeds/1/covariance"},
    {"seed_pr_track", EV "/seeds/1/pr_track", std::nullopt, EV "/seeds/1/pr_track"},
    // Bad covariance shapes.
    {"covariance_too_few_rows", EV "/seeds/0/covariance/4", std::nullopt, EV "/seeds/0/covariance"},
    {"covariance_not_list", EV "/seeds/0/covariance", "5.0", EV "/seeds/0/covariance"},
    {"covariance_short_row", EV "/seeds/0/covariance/2", "[0.0, 0.0, 100.0, 0.0]",
     EV "/seeds/0/covariance/2"},
    {"covariance_row_not_list", EV "/seeds/1/covariance/3", "1.0", EV "/seeds/1/covariance/3"},
    {"covariance_element", EV "/seeds/1/covariance/1/1", R"("100")", EV "/seeds/1/covariance/1/1"},
    // References.
    {"dangling_spacepoint", EV "/helical_tracks/0/spacepoints/1",
     R"({"$ref": "#/recon_events/0/scifi_event/spacepoints/7"})", EV "/helical_tracks/0/spacepoints/1"},
    {"dangling_across_events", EV "/seeds/0/pr_track",
     R"({"$ref": "#/recon_events/2/scifi_event/helical_tracks/0"})", EV "/seeds/0/pr_track"},
    {"reference_to_the_spill", EV "/seeds/0/pr_track", R"({"$ref": "#/recon_events"})",
     EV "/seeds/0/pr_track"},
    {"spacepoint_slot_to_track", EV "/helical_tracks/0/spacepoints/0",
     R"({"$ref": "#/recon_events/0/scifi_event/straight_tracks/0"})", EV "/helical_tracks/0/spacepoints/0"},
    {"pr_track_to_spacepoint", EV "/seeds/1/pr_track",
     R"({"$ref": "#/recon_events/0/scifi_event/spacepoints/0"})", EV "/seeds/1/pr_track"},
    {"pr_track_to_seed", EV "/seeds/1/pr_track", R"({"$ref": "#/recon_events/0/scifi_event/seeds/0"})",
     EV "/seeds/1/pr_track"},
    {"ref_not_text", EV "/seeds/0/pr_track", R"({"$ref": 3})", EV "/seeds/0/pr_track"},
    {"ref_misnamed", EV "/seeds/0/pr_track", R"({"ref": "#/recon_events/0"})", EV "/seeds/0/pr_track"},
    {"ref_extra_member", EV "/seeds/0/pr_track",
     R"({"$ref": "#/recon_events/0/scifi_event/helical_tracks/0", "kind": "helical"})",
     EV "/seeds/0/pr_track"},
    {"ref_not_fragment", EV "/seeds/0/pr_track",
     R"({"$ref": "recon_events/0/scifi_event/helical_tracks/0"})", EV "/seeds/0/pr_track/$ref"},
    {"ref_bare_text", EV "/straight_tracks/0/spacepoints/0",
     R"("#/recon_events/0/scifi_event/spacepoints/2")", EV "/straight_tracks/0/spacepoints/0"},
    // A NUL in a reference's pointer is written as its escape: the message is whole.
    {"ref_holding_a_nul", EV "/seeds/0/pr_track", R"({"$ref": "#/a\u0000b"})", EV "/seeds/0/pr_track",
     EV "/seeds/0/pr_track: reference to #/a\\u0000b leads to no object of the spill"},
    {"slot_ref_holding_a_nul", EV "/helical_tracks/0/spacepoints/1",
     R"({"$ref": "#/recon_events/0/scifi_event/spacepoints/0\u0000"})", EV "/helical_tracks/0/spacepoints/1",
     EV "/helical_tracks/0/spacepoints/1: reference to #/recon_events/0/scifi_event/spacepoints/0\\u0000 "
        "leads to no object of the spill"},
};
#undef EV

INSTANTIATE_TEST_SUITE_P(Faults, Refused, ::testing::ValuesIn(kRefused),
                         [](const auto& info) { return std::string(info.param.name); });

// --- What producers write -------------------------------------------------------

struct LenientCase {
  const char* name;
  const char* pointer;      // member of kPhysicsSpill to change
  const char* replacement;  // its new value
  // A null pointer here means the expected document lacks the member, so a null that was read is
  // not written back as null.
  const char* written;      // what the writer writes there; none: the member is absent
};

void PrintTo(const LenientCase& c, std::ostream* out) { *out << c.name; }

class Lenient : public ::testing::TestWithParam<LenientCase> {};

// Integral reals for integer members, as numpy and pandas write them, and
// null for an absent record: read, and written back in the data model's form.
TEST_P(Lenient, ReadAndWrittenInTheDataModelsForm) {
  const LenientCase& c = GetParam();
  const std::unique_ptr<Data> data = Read(Mutated(kPhysicsSpill, c.pointer, std::string(c.replacement)));
  // The expected document gets its own change at the same place. For 7469.0 the input holds the
  // real and the expected one the integer 7469, and the rest must be the same.
  const Json::Value expected =
      Mutated(kPhysicsSpill, c.pointer,
              c.written ? std::optional<std::string>(c.written) : std::nullopt);
  ExpectSameDocument(expected, Write(*data));
  EXPECT_EQ(ObjectTableEntries(), 0u);
}

#define EV "#/recon_events/0/scifi_event"
// These are the accepted neighbours of the refused cases above: 7469.0 is read where 7469.5 is
// not, and -2147483648.0 is the lowest int while 2147483648.0 is one past the highest. Negative
// zero becomes a plain 0, since an int has no sign for zero.
const LenientCase kLenient[] = {
    {"run_number_real", "#/run_number", "7469.0", "7469"},
    {"run_number_exponent", "#/run_number", "7.469e3", "7469"},
    {"run_number_int_min", "#/run_number", "-2147483648.0", "-2147483648"},
    {"spill_number_negative_zero", "#/spill_number", "-0.0", "0"},
    {"part_event_number_real", "#/recon_events/1/part_event_number", "1.0", "1"},
    {"spacepoint_tracker_exponent", EV "/spacepoints/0/tracker", "1e0", "1"},
    {"spacepoint_station_real", EV "/spacepoints/1/station", "2.0", "2"},
    {"helical_charge_real", EV "/helical_tracks/0/charge", "-1.0", "-1"},
    {"track_tracker_real", EV "/straight_tracks/0/tracker", "1.0", "1"},
    {"seed_algorithm_real", EV "/seeds/0/algorithm", "1.0", "1"},
    {"seed_tracker_real", EV "/seeds/1/tracker", "0.0", "0"},
    {"scifi_event_null", "#/recon_events/1/scifi_event", "null", nullptr},
    {"recon_events_null", "#/recon_events", "null", nullptr},
};
#undef EV

INSTANTIATE_TEST_SUITE_P(Producers, Lenient, ::testing::ValuesIn(kLenient),
                         [](const auto& info) { return std::string(info.param.name); });

/// The JSON Pointers of every number in `value` (at `path`).
void NumberPlaces(const Json::Value& value, const std::string& path, std::vector<std::string>& places) {
  // Collects depth first, extending the path with an index or a member name at each level. Names
  // are added unescaped, which matches how At splits a pointer; a name containing a slash would
  // give a path that leads elsewhere.
  if (value.isNumeric()) places.push_back(path);
  if (value.isArray()) {
    for (Json::ArrayIndex i = 0; i < value.size(); ++i) NumberPlaces(value[i], path + "/" + std::to_string(i), places);
  } else if (value.isObject()) {
    for (const std::string& name : value.getMemberNames()) NumberPlaces(value[name], path + "/" + name, places);
  }
}

// The places where the text route reads an integer beyond a document's
// integers as a double are exactly those where the reader takes any number
// but no text: not an integer member (which refuses 0.5), nor an unknown one
// (which takes a text too).
TEST(SpillRead, ReadsAsRealNamesThePlacesReadAsDoubles) {
  std::vector<std::string> places;
  NumberPlaces(JsonWrapper::StringToJson(kPhysicsSpill), "#", places);
  // Makes sure the walk found the numbers, as the loop below would pass on an empty list.
  ASSERT_GT(places.size(), 50u);
  int reals = 0;
  for (const std::string& place : places) {
    SCOPED_TRACE(place);
    // Puts the replacement at the current place and tells whether the reader takes the document. A
    // refusal is an answer here, not a failure.
    const auto reads = [&](const char* replacement) {
      try {
        Read(Mutated(kPhysicsSpill, place, std::string(replacement)));
        return true;
      } catch (const Exceptions::Exception&) {
        return false;
      }
    };
    // Three places of a space point show the three outcomes: "station" refuses 0.5, the unknown
    // "channel" takes both 0.5 and the text, and "npe" takes 0.5 but not the text, so only "npe"
    // counts as real.
    const bool real = reads("0.5") && !reads("\"text\"");
    EXPECT_EQ(JsonCppSpillConverter::ReadsAsReal(place), real);
    reals += real;
  }
  // The covariances alone hold 25 + 16 + 1 = 42 numbers, so a lower count means that real places
  // were missed by both sides of the comparison.
  EXPECT_GT(reals, 40);
  // Near misses: the document itself, a path going on below a number, an index that is not a
  // number or is negative, a covariance row instead of an element, a trailing slash, and a path
  // without its "#".
  for (const char* other : {"#", "#/", "#/recon_events/0/scifi_event/spacepoints/0/npe/0",
                            "#/recon_events/x/scifi_event/spacepoints/0/npe",
                            "#/recon_events/0/scifi_event/seeds/0/covariance/1",
                            "#/recon_events/0/scifi_event/seeds/0/state_vector/-1",
                            "#/recon_events/0/scifi_event/spacepoints/0/position/x/", "npe"}) {
    EXPECT_FALSE(JsonCppSpillConverter::ReadsAsReal(other)) << other;
  }
}

TEST(SpillRead, NullRecordsReadAsAbsent) {
  // A null list reads as no list at all, not as an empty one.
  const auto spill = Read(JsonWrapper::StringToJson(R"({"recon_events": null})"));
  EXPECT_EQ(spill->GetSpill()->GetReconEvents(), nullptr);
  const auto event = Read(JsonWrapper::StringToJson(R"({"recon_events": [{"scifi_event": null}]})"));
  EXPECT_EQ(event->GetSpill()->GetReconEvents()->at(0)->GetSciFiEvent(), nullptr);
}

// --- Texts that are not UTF-8 in a document made in C++ ------------------------------

struct NotUtf8Case {
  const char* name;
  // A std::string, because one of the pointers contains a NUL, at which a C string would end.
  std::string pointer;  // member of kPhysicsSpill to set
  std::string text;     // the text set there, or the member name added there with `name_at`
  // When true, `text` is added as a member name to the object at `pointer`; otherwise it becomes
  // the value there.
  bool is_name;
  const char* message;  // the message the reader refuses the document with
};

void PrintTo(const NotUtf8Case& c, std::ostream* out) { *out << c.name; }

class NotUtf8 : public ::testing::TestWithParam<NotUtf8Case> {};

// A lone surrogate as three bytes (CESU-8), like any bytes that are not
// UTF-8, would be written back as U+FFFD: refused, with the path.
TEST_P(NotUtf8, RefusedWithThePath) {
  const NotUtf8Case& c = GetParam();
  // The bad bytes are put straight into the parsed document, so it is the converter that meets
  // them and not the JSON parser.
  Json::Value document = JsonWrapper::StringToJson(kPhysicsSpill);
  if (c.is_name) {
    // The value 1 is of no interest; the name alone is the fault.
    At(document, c.pointer)[c.text] = 1;
  } else {
    At(document, c.pointer) = Json::Value(c.text);
  }
  try {
    Read(document);
    FAIL() << "the document was accepted";
  } catch (const Exceptions::Exception& exc) {
    EXPECT_EQ(exc.GetMessage(), c.message);
    // The same message is checked both as a string and as a C string, so a NUL left unescaped
    // would show in one or the other.
    EXPECT_STREQ(exc.what(), c.message);
    EXPECT_EQ(exc.GetLocation(), "JsonCppSpillConverter::_convert");
  }
  EXPECT_EQ(ObjectTableEntries(), 0u);
}

#define EV "#/recon_events/0/scifi_event"
// Byte offsets count from 0 within the text or name: "physics" fills bytes 0 to 6, so the fault
// after it is at byte 7. In a path, bad bytes appear as escapes and a slash within a name as ~1.
// Strings holding a NUL are built with their length, as the constructor from a C string would stop
// at the NUL. A NUL is itself valid UTF-8, so in the last case the fault is at byte 1.
const NotUtf8Case kNotUtf8[] = {
    {"event_type_low_surrogate", "#/daq_event_type", "physics\xed\xb0\x80", false,
     "#/daq_event_type: invalid UTF-8 at byte 7 of the text"},
    {"event_type_high_surrogate", "#/daq_event_type", "\xed\xa0\x80", false,
     "#/daq_event_type: invalid UTF-8 at byte 0 of the text"},
    {"event_type_latin1", "#/daq_event_type", "caf\xe9", false,
     "#/daq_event_type: invalid UTF-8 at byte 3 of the text"},
    {"unknown_member", "#/detector_versions/tracker", "v\xed\xb0\x80", false,
     "#/detector_versions/tracker: invalid UTF-8 at byte 1 of the text"},
    {"unknown_list_element", "#/recon_events/0/trigger/bits/1", "\xff", false,
     "#/recon_events/0/trigger/bits/1: invalid UTF-8 at byte 0 of the text"},
    {"unknown_of_a_seed", EV "/seeds/0/note", "\xc0\xaf", false,
     EV "/seeds/0/note: invalid UTF-8 at byte 0 of the text"},
    {"error_record", "#/errors/MapCppTrackerPRSeed/0/message", "\xed\xbf\xbf", false,
     "#/errors/MapCppTrackerPRSeed/0/message: invalid UTF-8 at byte 0 of the text"},
    {"reference", EV "/seeds/0/pr_track/$ref", "#/\xed\xb0\x80", false,
     EV "/seeds/0/pr_track/$ref: invalid UTF-8 at byte 2 of the text"},
    {"name_of_the_spill", "#", "a\xed\xb0\x80", true,
     "#/a\\udc00: invalid UTF-8 at byte 1 of the member name"},
    {"name_in_an_unknown_member", "#/detector_versions", "x/\xed\xa0\x80\xff", true,
     "#/detector_versions/x~1\\ud800\\xff: invalid UTF-8 at byte 2 of the member name"},
    {"name_of_a_space_point", EV "/spacepoints/2", "\xed\xb0\x80", true,
     EV "/spacepoints/2/\\udc00: invalid UTF-8 at byte 0 of the member name"},
    {"name_in_an_error_record", "#/errors/MapCppTrackerPRSeed/0", "\xed\xb0\x81", true,
     "#/errors/MapCppTrackerPRSeed/0/\\udc01: invalid UTF-8 at byte 0 of the member name"},
    // A NUL in a name is written as its escape: the message is whole.
    {"text_under_a_name_with_a_nul", std::string("#/a\0b", 5), "\xff", false,
     "#/a\\u0000b: invalid UTF-8 at byte 0 of the text"},
    {"name_with_a_nul", EV "/seeds/1", std::string("\0\xff", 2), true,
     EV "/seeds/1/\\u0000\\xff: invalid UTF-8 at byte 1 of the member name"},
};
#undef EV

INSTANTIATE_TEST_SUITE_P(Documents, NotUtf8, ::testing::ValuesIn(kNotUtf8),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SpillRead, RefusesADocumentThatIsNoObject) {
  // Null stands for an absent record further down, but the document itself has to be an object.
  for (const char* text : {"[]", "null", "3", R"("spill")"}) {
    try {
      Read(JsonWrapper::StringToJson(text));
      // ADD_FAILURE does not return, so the remaining texts are still tried.
      ADD_FAILURE() << text << " was accepted";
    } catch (const Exceptions::Exception& exc) {
      // The path is the bare "#", as the fault lies in the document as a whole.
      EXPECT_EQ(exc.GetMessage().rfind("#: ", 0), 0u) << exc.GetMessage();
    }
  }
}

TEST(SpillRead, AnEntryLeftInTheTableDoesNotResolveAReference) {
  // A stale entry under the path a dangling reference names must not be used:
  // the object it points to may be long gone.
  TObject stale;
  // The key is exactly the path the reference below names. The first event has three space points,
  // so index 7 is never read from the document and the stale entry is the only thing that could
  // match.
  RefManager::GetInstance().SetPointerAsValue<TObject>(kEvent + "/spacepoints/7", &stale);
  const Json::Value document =
      Mutated(kPhysicsSpill, kEvent + "/helical_tracks/0/spacepoints/1",
              std::string(R"({"$ref": "#/recon_events/0/scifi_event/spacepoints/7"})"));
  EXPECT_THROW(Read(document), Exceptions::Exception);
  // The entry planted before the read has to be gone too, not only those the read made itself.
  EXPECT_EQ(ObjectTableEntries(), 0u);
}

// --- The writer -----------------------------------------------------------------

TEST(SpillWrite, RefusesADataWithoutSpill) {
  // A Data made by default has no spill set, so there is nothing for the writer to start from.
  const Data data;
  try {
    Write(data);
    FAIL() << "a Data without spill was written";
  } catch (const Exceptions::Exception& exc) {
    EXPECT_EQ(exc.GetLocation(), "CppJsonSpillConverter::_convert");
  }
}

/// A spill of one recon event holding `event`.
std::unique_ptr<Data> SpillOf(SciFiEvent* event) {
  // Builds from the inside out, each release() handing an object to the level above it. The tests
  // keep their raw `event` pointer to change the spill afterwards, so the returned Data has to
  // stay alive while they do.
  auto recon = std::make_unique<ReconEvent>();
  recon->SetSciFiEvent(event);
  auto spill = std::make_unique<Spill>();
  spill->SetReconEvents(new std::vector<ReconEvent*>{recon.release()});
  auto data = std::make_unique<Data>();
  data->SetSpill(spill.release());
  return data;
}

void ExpectWriteRefused(const Data& data, const std::string& fault_path) {
  try {
    Write(data);
    // A non-fatal failure, so a test that calls this several times goes on to its next step.
    ADD_FAILURE() << "written";
  } catch (const Exceptions::Exception& exc) {
    EXPECT_EQ(exc.GetMessage().rfind(fault_path + ": ", 0), 0u) << exc.GetMessage();
  }
}

TEST(SpillWrite, RefusesReferencesOutsideTheSpillOrToTheWrongKind) {
  // Declared before the spill, so it is destroyed after it. The reference to it stays live, and
  // the refusal comes from its place outside the spill and not from a destroyed object.
  SciFiHelicalPRTrack outside;
  auto* event = new SciFiEvent();
  const std::unique_ptr<Data> data = SpillOf(event);
  auto* seed = new SciFiSeed();
  event->add_seed(seed);
  seed->setSourceTrack(&outside);
  ExpectWriteRefused(*data, kEvent + "/seeds/0/pr_track");

  // Now the target belongs to the spill but is a space point, and a seed's source has to be a
  // track.
  auto* point = new SciFiSpacePoint();
  event->add_spacepoint(point);
  seed->setSourceTrack(point);
  ExpectWriteRefused(*data, kEvent + "/seeds/0/pr_track");

  auto* track = new SciFiStraightPRTrack();
  event->add_straight_track(track);
  // The seed now has a valid source, which leaves the slot set below as the only fault.
  seed->setSourceTrack(track);
  TRefArray references(1);
  // The array accepts any TObject, so a seed can be put among the space points; it is the writer
  // that has to notice the wrong kind.
  references.AddAt(seed, 0);
  track->set_spacepoints_pointers(references);
  ExpectWriteRefused(*data, kEvent + "/straight_tracks/0/spacepoints/0");

  // Of two faults, the one met first in the order of the format's tables
  // (straight tracks before seeds), not in the order of the names.
  seed->setSourceTrack(&outside);
  ExpectWriteRefused(*data, kEvent + "/straight_tracks/0/spacepoints/0");
}

TEST(SpillWrite, AReferenceToADestroyedObjectIsWrittenAsNull) {
  auto* event = new SciFiEvent();
  const std::unique_ptr<Data> data = SpillOf(event);
  auto* seed = new SciFiSeed();
  event->add_seed(seed);
  {
    // The track lives only in this block. Once it is destroyed the seed's reference reads null, so
    // the writer gives null and does not refuse it as a reference outside the spill.
    SciFiHelicalPRTrack gone;
    seed->setSourceTrack(&gone);
  }
  EXPECT_TRUE(Write(*data)["recon_events"][0]["scifi_event"]["seeds"][0]["pr_track"].isNull());
}

TEST(SpillWrite, RefusesSeedMatricesOfTheWrongShape) {
  auto* event = new SciFiEvent();
  const std::unique_ptr<Data> data = SpillOf(event);
  auto* seed = new SciFiSeed();
  event->add_seed(seed);
  // Five state elements need a 5 x 5 covariance, so the 4 x 4 one is the fault.
  seed->setStateVector(TMatrixD(5, 1));
  seed->setCovariance(TMatrixD(4, 4));
  ExpectWriteRefused(*data, kEvent + "/seeds/0/covariance");
  // The state vector must be a single column, which 2 x 2 is not. The covariance does not fit it
  // either, but the fault is reported at the state vector.
  seed->setStateVector(TMatrixD(2, 2));
  ExpectWriteRefused(*data, kEvent + "/seeds/0/state_vector");
}

TEST(SpillConverters, NullInputsNameTheConverters) {
  try {
    // The name in the expected message is the one the converter gives itself, "JsonCppConverter",
    // which differs from its class name.
    JsonCppSpillConverter().convert(nullptr);
    FAIL();
  } catch (const NullInputException& exc) {
    EXPECT_STREQ(exc.what(), "The input to 'JsonCppConverter' was a null pointer");
  }
  try {
    // This goes through the call operator where the check above used convert, so both ways in must
    // refuse a null pointer.
    CppJsonSpillConverter()(nullptr);
    FAIL();
  } catch (const NullInputException& exc) {
    EXPECT_STREQ(exc.what(), "The input to 'CppJsonSpillConverter' was a null pointer");
  }
}

}  // namespace
}  // namespace KORA
