/*
 * Tallies space points per tracker and stores the result as JSON among the members that the event
 * class itself does not model. _birth() turns the datacards into the threshold _min_npe, which
 * _process() then only reads, so birth has to come first for a configured cut to apply. _process()
 * walks from spill to recon events to SciFi events and changes nothing but each event's unknown
 * members.
 */
#include "MapCppSciFiSpacePointCount.hh"  // first: it includes Python.h

#include <map>

#include <json/value.h>

#include "framework/api/Exception.hh"
#include "framework/interfaces/DataStructure/ReconEvent.hh"
#include "framework/interfaces/DataStructure/SciFiEvent.hh"
#include "framework/interfaces/DataStructure/SciFiSpacePoint.hh"
#include "framework/interfaces/DataStructure/Spill.hh"
#include "framework/interfaces/JsonWrapper.hh"

namespace ScifiCounts {

namespace {
// Kept as an array, not a pointer, because _birth() takes the key's length from sizeof.
constexpr const char kMinNpe[] = "spacepoint_min_npe";
constexpr const char kCounts[] = "spacepoint_counts";
}  // namespace

MapCppSciFiSpacePointCount::MapCppSciFiSpacePointCount()
    : KORA::MapBase<KORA::Data>("MapCppSciFiSpacePointCount") {}

void MapCppSciFiSpacePointCount::_birth(const std::string& datacards) {
  // Reset first, so that a second birth without the datacard does not keep the earlier threshold.
  _min_npe = 0.0;
  if (datacards.empty()) return;
  const Json::Value cards = JsonWrapper::StringToJson(datacards);
  if (!cards.isObject()) {
    throw KORA::Exceptions::Exception(KORA::Exceptions::recoverable, "the datacards are not a JSON object",
                                      "MapCppSciFiSpacePointCount::_birth");
  }
  // find() takes the key as a begin and end pointer, hence the minus one for the terminating NUL.
  // It gives null for an absent key, which leaves the threshold at 0.
  if (const Json::Value* min_npe = cards.find(kMinNpe, kMinNpe + sizeof(kMinNpe) - 1)) {
    if (!min_npe->isNumeric()) {
      throw KORA::Exceptions::Exception(KORA::Exceptions::recoverable,
                                        std::string("the datacard ") + kMinNpe + " is not a number",
                                        "MapCppSciFiSpacePointCount::_birth");
    }
    _min_npe = min_npe->asDouble();
  }
}

void MapCppSciFiSpacePointCount::_death() {}

void MapCppSciFiSpacePointCount::_process(KORA::Data* data) const {
  const KORA::Spill* spill = data->GetSpill();
  if (spill == nullptr) {
    throw KORA::Exceptions::Exception(KORA::Exceptions::recoverable, "Data holds no spill",
                                      "MapCppSciFiSpacePointCount::_process");
  }
  if (spill->GetDaqEventType() != "physics_event" || spill->GetReconEvents() == nullptr) {
    return;
  }
  for (KORA::ReconEvent* recon_event : *spill->GetReconEvents()) {
    KORA::SciFiEvent* event = recon_event->GetSciFiEvent();
    if (event == nullptr) continue;
    // Only trackers with a passing point get an entry; an event with none still gets an empty
    // object.
    std::map<int, int> per_tracker;
    for (const KORA::SciFiSpacePoint* point : event->spacepoints_view()) {
      // The threshold is inclusive: at 2.0, points of 1.5, 2.0 and 3.0 on tracker 0 give {"0": 2}.
      if (point->npe() >= _min_npe) ++per_tracker[point->tracker()];
    }
    Json::Value counts(Json::objectValue);
    for (const auto& [tracker, count] : per_tracker) {
      counts[std::to_string(tracker)] = count;
    }
    // The event's other unknown members stay as they are.
    Json::Value members = event->unknown_members().isObject() ? event->unknown_members()
                                                               : Json::Value(Json::objectValue);
    // Assigning by key overwrites earlier counts, so processing a spill twice does not add them
    // up.
    members[kCounts] = std::move(counts);
    event->set_unknown_members(std::move(members));
  }
}

}  // namespace ScifiCounts
