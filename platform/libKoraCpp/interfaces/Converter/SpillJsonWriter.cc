#include "platform/libKoraCpp/interfaces/Converter/SpillJsonWriter.hh"

#include <map>
#include <utility>

#include "framework/api/Exception.hh"

namespace KORA {
namespace {

std::string Member(const std::string& path, const char* name) { return path + "/" + name; }

std::string Index(const std::string& path, size_t index) {
  return path + "/" + std::to_string(index);
}

/// The state of one write: where every object of the spill sits.
class Writing {
 public:
  explicit Writing(const std::string& location) : _location(location) {}

  [[noreturn]] void Fail(const std::string& path, const std::string& what) const {
    throw Exceptions::Exception(Exceptions::recoverable, path + ": " + what, _location);
  }

  /// Records the place of every object of the spill, so that references can
  /// be written whatever order they come in (across recon events included).
  void RecordPlaces(const Spill& spill) {
    const std::vector<ReconEvent*>* events = spill.GetReconEvents();
    if (events == nullptr) {
      return;
    }
    for (size_t index = 0; index < events->size(); ++index) {
      const ReconEvent* event = (*events)[index];
      if (event == nullptr || event->GetSciFiEvent() == nullptr) {
        continue;
      }
      const std::string path = Member(Index("#/recon_events", index), "scifi_event");
      const SciFiEvent& scifi = *event->GetSciFiEvent();
      RecordList(scifi.spacepoints(), Member(path, "spacepoints"));
      RecordList(scifi.helical_tracks(), Member(path, "helical_tracks"));
      RecordList(scifi.straight_tracks(), Member(path, "straight_tracks"));
      RecordList(scifi.seeds(), Member(path, "seeds"));
    }
  }

  /// A reference to `object`, which must be in the spill and, for a
  /// space-point slot, a space point, or else a track.
  Json::Value Reference(TObject* object, const std::string& path, bool to_spacepoint) const {
    if (object == nullptr) {
      return Json::Value(Json::nullValue);  // unset, or its object was destroyed
    }
    const auto place = _places.find(object);
    if (place == _places.end()) {
      Fail(path, "reference to an object that is not in the spill");
    }
    const bool fits = to_spacepoint ? dynamic_cast<SciFiSpacePoint*>(object) != nullptr
                                    : dynamic_cast<SciFiBasePRTrack*>(object) != nullptr;
    if (!fits) {
      Fail(path, "reference to " + place->second + ", expected a " +
                     (to_spacepoint ? "space point" : "helical or straight track"));
    }
    Json::Value reference(Json::objectValue);
    reference["$ref"] = place->second;
    return reference;
  }

 private:
  template <class T>
  void RecordList(const std::vector<T*>& list, const std::string& path) {
    for (size_t index = 0; index < list.size(); ++index) {
      _places.emplace(list[index], Index(path, index));
    }
  }

  std::string _location;
  std::map<const TObject*, std::string> _places;
};

/// A copy of the members kept from the read, to which the known ones are added.
Json::Value Start(const Json::Value& unknown_members) {
  return unknown_members.isObject() ? unknown_members : Json::Value(Json::objectValue);
}

Json::Value WriteVector(const ThreeVector& vector) {
  Json::Value value(Json::objectValue);
  value["x"] = vector.x();
  value["y"] = vector.y();
  value["z"] = vector.z();
  return value;
}

Json::Value WriteSpacePoint(const SciFiSpacePoint& point) {
  Json::Value value = Start(point.unknown_members());
  if (point.has_tracker()) value["tracker"] = point.tracker();
  if (point.has_station()) value["station"] = point.station();
  if (point.has_position()) value["position"] = WriteVector(point.position());
  if (point.has_npe()) value["npe"] = point.npe();
  return value;
}

Json::Value WriteTrack(const Writing& writing, const SciFiBasePRTrack& track,
                       const std::string& path) {
  Json::Value value = Start(track.unknown_members());
  value["tracker"] = track.tracker();
  value["position"] = WriteVector(track.position());
  value["momentum"] = WriteVector(track.momentum());
  const TRefArray& spacepoints = *track.get_spacepoints_pointers();
  if (track.has_spacepoints_list() || spacepoints.GetSize() > 0) {
    const std::string list_path = Member(path, "spacepoints");
    Json::Value list(Json::arrayValue);
    for (Int_t slot = 0; slot < spacepoints.GetSize(); ++slot) {
      list.append(writing.Reference(spacepoints.At(slot), Index(list_path, slot), true));
    }
    value["spacepoints"] = std::move(list);
  }
  return value;
}

Json::Value WriteSeed(const Writing& writing, const SciFiSeed& seed, const std::string& path) {
  const TMatrixD state = seed.getStateVector();
  const TMatrixD covariance = seed.getCovariance();
  // The format holds a column and a square matrix of its size; anything else
  // would give a document that cannot be read back.
  const bool column = state.GetNcols() == 1 || state.GetNoElements() == 0;
  if (!column) {
    writing.Fail(Member(path, "state_vector"), "the seed's state vector is a " +
                                                   std::to_string(state.GetNrows()) + " x " +
                                                   std::to_string(state.GetNcols()) +
                                                   " matrix, not a column");
  }
  const Int_t size = state.GetNoElements() == 0 ? 0 : state.GetNrows();
  if (covariance.GetNrows() != size || covariance.GetNcols() != size) {
    writing.Fail(Member(path, "covariance"),
                 "the seed's covariance is a " + std::to_string(covariance.GetNrows()) + " x " +
                     std::to_string(covariance.GetNcols()) + " matrix, expected " +
                     std::to_string(size) + " x " + std::to_string(size));
  }
  Json::Value value = Start(seed.getUnknownMembers());
  value["tracker"] = seed.getTrackerNumber();
  value["algorithm"] = seed.getAlgorithmFlag();
  Json::Value state_list(Json::arrayValue);
  for (Int_t row = 0; row < size; ++row) {
    state_list.append(state(row, 0));
  }
  value["state_vector"] = std::move(state_list);
  Json::Value rows(Json::arrayValue);
  for (Int_t row = 0; row < size; ++row) {
    Json::Value numbers(Json::arrayValue);
    for (Int_t col = 0; col < size; ++col) {
      numbers.append(covariance(row, col));
    }
    rows.append(std::move(numbers));
  }
  value["covariance"] = std::move(rows);
  value["pr_track"] = writing.Reference(seed.getSourceTrack(), Member(path, "pr_track"), false);
  return value;
}

/// Writes the list `name` when the read had it or it holds elements.
template <class T, class WriteOne>
void WriteList(const Writing& writing, const std::vector<T*>& list, bool present,
               const std::string& path, const char* name, Json::Value& into, WriteOne write_one) {
  if (!present && list.empty()) {
    return;
  }
  const std::string list_path = Member(path, name);
  Json::Value elements(Json::arrayValue);
  for (size_t index = 0; index < list.size(); ++index) {
    if (list[index] == nullptr) {
      writing.Fail(Index(list_path, index), "a null object in the list");
    }
    elements.append(write_one(*list[index], Index(list_path, index)));
  }
  into[name] = std::move(elements);
}

Json::Value WriteSciFiEvent(const Writing& writing, const SciFiEvent& event,
                            const std::string& path) {
  Json::Value value = Start(event.unknown_members());
  WriteList(writing, event.spacepoints(), event.has_list(SciFiEvent::kSpacePoints), path,
            "spacepoints", value,
            [](const SciFiSpacePoint& point, const std::string&) { return WriteSpacePoint(point); });
  WriteList(writing, event.helical_tracks(), event.has_list(SciFiEvent::kHelicalTracks), path,
            "helical_tracks", value,
            [&writing](const SciFiHelicalPRTrack& track, const std::string& track_path) {
              Json::Value written = WriteTrack(writing, track, track_path);
              written["charge"] = track.charge();
              return written;
            });
  WriteList(writing, event.straight_tracks(), event.has_list(SciFiEvent::kStraightTracks), path,
            "straight_tracks", value,
            [&writing](const SciFiStraightPRTrack& track, const std::string& track_path) {
              return WriteTrack(writing, track, track_path);
            });
  WriteList(writing, event.seeds(), event.has_list(SciFiEvent::kSeeds), path, "seeds", value,
            [&writing](const SciFiSeed& seed, const std::string& seed_path) {
              return WriteSeed(writing, seed, seed_path);
            });
  return value;
}

Json::Value WriteReconEvent(const Writing& writing, const ReconEvent& event,
                            const std::string& path) {
  Json::Value value = Start(event.GetUnknownMembers());
  if (event.HasPartEventNumber()) {
    value["part_event_number"] = event.GetPartEventNumber();
  }
  if (event.GetSciFiEvent() != nullptr) {
    value["scifi_event"] =
        WriteSciFiEvent(writing, *event.GetSciFiEvent(), Member(path, "scifi_event"));
  }
  return value;
}

}  // namespace

SpillJsonWriter::SpillJsonWriter(std::string location) : _location(std::move(location)) {}

Json::Value SpillJsonWriter::Write(const Spill& spill) const {
  Writing writing(_location);
  writing.RecordPlaces(spill);
  Json::Value document = Start(spill.GetUnknownMembers());
  if (spill.HasDaqEventType()) document["daq_event_type"] = spill.GetDaqEventType();
  if (spill.HasRunNumber()) document["run_number"] = spill.GetRunNumber();
  if (spill.HasSpillNumber()) document["spill_number"] = spill.GetSpillNumber();
  if (!spill.GetErrors().isNull()) {
    if (!spill.GetErrors().isObject()) {
      writing.Fail("#/errors", "the error records are not an object");
    }
    document["errors"] = spill.GetErrors();
  }
  if (const std::vector<ReconEvent*>* events = spill.GetReconEvents()) {
    Json::Value list(Json::arrayValue);
    for (size_t index = 0; index < events->size(); ++index) {
      const std::string path = Index("#/recon_events", index);
      if ((*events)[index] == nullptr) {
        writing.Fail(path, "a null object in the list");
      }
      list.append(WriteReconEvent(writing, *(*events)[index], path));
    }
    document["recon_events"] = std::move(list);
  }
  return document;
}

}  // namespace KORA
