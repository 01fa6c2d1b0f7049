#include "platform/libKoraCpp/interfaces/Converter/SpillJsonTextWriter.hh"

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#include "framework/api/Exception.hh"
#include "platform/libKoraCpp/interfaces/JsonTextWriter.hh"

namespace KORA {
namespace {

/// A known member of an object: its name, and whether the object has it.
struct Known {
  const char* name;
  bool present;
};

/// JsonCpp's order of member names: bytes compared as unsigned, a prefix first.
int CompareNames(const char* a, std::size_t a_length, const char* b, std::size_t b_length) {
  const int bytes = std::memcmp(a, b, std::min(a_length, b_length));
  if (bytes != 0) return bytes;
  return a_length < b_length ? -1 : a_length > b_length ? 1 : 0;
}

/// Where an object of the spill sits: its SciFi event and list, and its index.
struct Place {
  const TObject* object;
  std::size_t event;
  const char* list;
  std::size_t index;
};

/// The state of one write: the text and the place of every object.
class Writing {
 public:
  Writing(const std::string& location, std::string& text) : _location(location), out(text) {}

  [[noreturn]] void Fail(const std::string& path, const std::string& what) const {
    throw Exceptions::Exception(Exceptions::recoverable, path + ": " + what, _location);
  }

  /// Records the place of every object of the spill, in the order in which
  /// SpillJsonWriter records them: where an object is listed twice, its
  /// first place counts.
  void RecordPlaces(const Spill& spill) {
    const std::vector<ReconEvent*>* events = spill.GetReconEvents();
    if (events == nullptr) return;
    for (std::size_t index = 0; index < events->size(); ++index) {
      const ReconEvent* event = (*events)[index];
      if (event == nullptr || event->GetSciFiEvent() == nullptr) continue;
      const SciFiEvent& scifi = *event->GetSciFiEvent();
      RecordList(scifi.spacepoints(), index, "spacepoints");
      RecordList(scifi.helical_tracks(), index, "helical_tracks");
      RecordList(scifi.straight_tracks(), index, "straight_tracks");
      RecordList(scifi.seeds(), index, "seeds");
    }
    std::stable_sort(_places.begin(), _places.end(), [](const Place& a, const Place& b) {
      return std::less<const TObject*>()(a.object, b.object);
    });
  }

  /// The JSON Pointer of a place.
  static std::string Pointer(const Place& place) {
    return "#/recon_events/" + std::to_string(place.event) + "/scifi_event/" + place.list + "/" +
           std::to_string(place.index);
  }

  /// Writes a reference to `object` (null for none); `path` names the
  /// reference in faults only, made when needed.
  template <class Path>
  void Reference(TObject* object, bool to_spacepoint, Path path) {
    if (object == nullptr) {
      out.Raw("null", 4);
      return;
    }
    const auto place = std::lower_bound(
        _places.begin(), _places.end(), object,
        [](const Place& a, const TObject* b) { return std::less<const TObject*>()(a.object, b); });
    if (place == _places.end() || place->object != object) {
      Fail(path(), "reference to an object that is not in the spill");
    }
    const bool fits = to_spacepoint ? dynamic_cast<SciFiSpacePoint*>(object) != nullptr
                                    : dynamic_cast<SciFiBasePRTrack*>(object) != nullptr;
    if (!fits) {
      Fail(path(), "reference to " + Pointer(*place) + ", expected a " +
                       (to_spacepoint ? "space point" : "helical or straight track"));
    }
    out.Raw("{\"$ref\":", 8);
    out.String(Pointer(*place));
    out.Raw('}');
  }

  /// Writes an object: the members of `unknown` (an object, else ignored)
  /// and the present `known` ones (sorted by name), merged in JsonCpp's
  /// order; a known member replaces an unknown one of the same name.
  /// `write_known(i)` writes the value of known[i].
  template <std::size_t N, class WriteKnown>
  void Object(const Json::Value& unknown, const Known (&known)[N], WriteKnown write_known) {
    out.Raw('{');
    bool first = true;
    const auto separate = [&]() {
      if (!first) out.Raw(',');
      first = false;
    };
    std::size_t k = 0;
    const bool has_unknown = unknown.isObject();
    auto member = has_unknown ? unknown.begin() : Json::Value::const_iterator();
    const auto end = has_unknown ? unknown.end() : Json::Value::const_iterator();
    while (true) {
      while (k < N && !known[k].present) ++k;
      const bool more_unknown = has_unknown && member != end;
      if (k == N && !more_unknown) break;
      int order = -1;  // < 0: the known member comes first
      const char* name = nullptr;
      const char* name_end = nullptr;
      if (more_unknown) {
        name = member.memberName(&name_end);
        order = k == N ? 1
                       : CompareNames(known[k].name, std::strlen(known[k].name), name,
                                      static_cast<std::size_t>(name_end - name));
      }
      separate();
      if (order <= 0) {
        out.Name(known[k].name, std::strlen(known[k].name));
        write_known(k);
        ++k;
        if (order == 0) ++member;
      } else {
        out.Name(name, static_cast<std::size_t>(name_end - name));
        out.Value(*member);
        ++member;
      }
    }
    out.Raw('}');
  }

  void Vector(const ThreeVector& vector) {
    out.Raw("{\"x\":", 5);
    out.Double(vector.x());
    out.Raw(",\"y\":", 5);
    out.Double(vector.y());
    out.Raw(",\"z\":", 5);
    out.Double(vector.z());
    out.Raw('}');
  }

 private:
  template <class T>
  void RecordList(const std::vector<T*>& list, std::size_t event, const char* name) {
    for (std::size_t index = 0; index < list.size(); ++index) {
      _places.push_back(Place{list[index], event, name, index});
    }
  }

  const std::string& _location;
  std::vector<Place> _places;

 public:
  JsonTextWriter out;
};

std::string EventPath(std::size_t event) {
  return "#/recon_events/" + std::to_string(event) + "/scifi_event";
}

void WriteSpacePoint(Writing& writing, const SciFiSpacePoint& point) {
  static constexpr std::size_t kCount = 4;
  const Known known[kCount] = {{"npe", point.has_npe()},
                               {"position", point.has_position()},
                               {"station", point.has_station()},
                               {"tracker", point.has_tracker()}};
  writing.Object(point.unknown_members(), known, [&](std::size_t member) {
    switch (member) {
      case 0: writing.out.Double(point.npe()); break;
      case 1: writing.Vector(point.position()); break;
      case 2: writing.out.Int(point.station()); break;
      default: writing.out.Int(point.tracker()); break;
    }
  });
}

/// Writes a track's list of space-point references.
void WriteTrackSpacePoints(Writing& writing, const SciFiBasePRTrack& track, std::size_t event,
                           const char* list, std::size_t index) {
  const TRefArray& spacepoints = *track.get_spacepoints_pointers();
  writing.out.Raw('[');
  for (Int_t slot = 0; slot < spacepoints.GetSize(); ++slot) {
    if (slot > 0) writing.out.Raw(',');
    writing.Reference(spacepoints.At(slot), true, [&]() {
      return EventPath(event) + "/" + list + "/" + std::to_string(index) + "/spacepoints/" +
             std::to_string(slot);
    });
  }
  writing.out.Raw(']');
}

bool HasSpacePoints(const SciFiBasePRTrack& track) {
  return track.has_spacepoints_list() || track.get_spacepoints_pointers()->GetSize() > 0;
}

void WriteHelicalTrack(Writing& writing, const SciFiHelicalPRTrack& track, std::size_t event,
                       std::size_t index) {
  const Known known[5] = {{"charge", true},
                          {"momentum", true},
                          {"position", true},
                          {"spacepoints", HasSpacePoints(track)},
                          {"tracker", true}};
  writing.Object(track.unknown_members(), known, [&](std::size_t member) {
    switch (member) {
      case 0: writing.out.Int(track.charge()); break;
      case 1: writing.Vector(track.momentum()); break;
      case 2: writing.Vector(track.position()); break;
      case 3: WriteTrackSpacePoints(writing, track, event, "helical_tracks", index); break;
      default: writing.out.Int(track.tracker()); break;
    }
  });
}

void WriteStraightTrack(Writing& writing, const SciFiStraightPRTrack& track, std::size_t event,
                        std::size_t index) {
  const Known known[4] = {{"momentum", true},
                          {"position", true},
                          {"spacepoints", HasSpacePoints(track)},
                          {"tracker", true}};
  writing.Object(track.unknown_members(), known, [&](std::size_t member) {
    switch (member) {
      case 0: writing.Vector(track.momentum()); break;
      case 1: writing.Vector(track.position()); break;
      case 2: WriteTrackSpacePoints(writing, track, event, "straight_tracks", index); break;
      default: writing.out.Int(track.tracker()); break;
    }
  });
}

void WriteSeed(Writing& writing, const SciFiSeed& seed, std::size_t event, std::size_t index) {
  const auto path = [&](const char* member) {
    return EventPath(event) + "/seeds/" + std::to_string(index) + "/" + member;
  };
  const TMatrixD state = seed.getStateVector();
  const TMatrixD covariance = seed.getCovariance();
  const bool column = state.GetNcols() == 1 || state.GetNoElements() == 0;
  if (!column) {
    writing.Fail(path("state_vector"), "the seed's state vector is a " +
                                           std::to_string(state.GetNrows()) + " x " +
                                           std::to_string(state.GetNcols()) +
                                           " matrix, not a column");
  }
  const Int_t size = state.GetNoElements() == 0 ? 0 : state.GetNrows();
  if (covariance.GetNrows() != size || covariance.GetNcols() != size) {
    writing.Fail(path("covariance"),
                 "the seed's covariance is a " + std::to_string(covariance.GetNrows()) + " x " +
                     std::to_string(covariance.GetNcols()) + " matrix, expected " +
                     std::to_string(size) + " x " + std::to_string(size));
  }
  const Known known[5] = {{"algorithm", true},
                          {"covariance", true},
                          {"pr_track", true},
                          {"state_vector", true},
                          {"tracker", true}};
  writing.Object(seed.getUnknownMembers(), known, [&](std::size_t member) {
    switch (member) {
      case 0: writing.out.Int(seed.getAlgorithmFlag()); break;
      case 1:
        writing.out.Raw('[');
        for (Int_t row = 0; row < size; ++row) {
          writing.out.Raw(row > 0 ? ",[" : "[", row > 0 ? 2 : 1);
          for (Int_t col = 0; col < size; ++col) {
            if (col > 0) writing.out.Raw(',');
            writing.out.Double(covariance(row, col));
          }
          writing.out.Raw(']');
        }
        writing.out.Raw(']');
        break;
      case 2:
        writing.Reference(seed.getSourceTrack(), false, [&]() { return path("pr_track"); });
        break;
      case 3:
        writing.out.Raw('[');
        for (Int_t row = 0; row < size; ++row) {
          if (row > 0) writing.out.Raw(',');
          writing.out.Double(state(row, 0));
        }
        writing.out.Raw(']');
        break;
      default: writing.out.Int(seed.getTrackerNumber()); break;
    }
  });
}

/// Writes the list `name` of SciFi event `event`; refuses a null element.
template <class T, class WriteOne>
void WriteList(Writing& writing, const std::vector<T*>& list, std::size_t event, const char* name,
               WriteOne write_one) {
  writing.out.Raw('[');
  for (std::size_t index = 0; index < list.size(); ++index) {
    if (list[index] == nullptr) {
      writing.Fail(EventPath(event) + "/" + name + "/" + std::to_string(index),
                   "a null object in the list");
    }
    if (index > 0) writing.out.Raw(',');
    write_one(*list[index], index);
  }
  writing.out.Raw(']');
}

void WriteSciFiEvent(Writing& writing, const SciFiEvent& event, std::size_t event_index) {
  const std::vector<SciFiSpacePoint*> spacepoints = event.spacepoints();
  const std::vector<SciFiHelicalPRTrack*> helical = event.helical_tracks();
  const std::vector<SciFiStraightPRTrack*> straight = event.straight_tracks();
  const std::vector<SciFiSeed*> seeds = event.seeds();
  const Known known[4] = {
      {"helical_tracks", event.has_list(SciFiEvent::kHelicalTracks) || !helical.empty()},
      {"seeds", event.has_list(SciFiEvent::kSeeds) || !seeds.empty()},
      {"spacepoints", event.has_list(SciFiEvent::kSpacePoints) || !spacepoints.empty()},
      {"straight_tracks", event.has_list(SciFiEvent::kStraightTracks) || !straight.empty()}};
  writing.Object(event.unknown_members(), known, [&](std::size_t member) {
    switch (member) {
      case 0:
        WriteList(writing, helical, event_index, "helical_tracks",
                  [&](const SciFiHelicalPRTrack& track, std::size_t index) {
                    WriteHelicalTrack(writing, track, event_index, index);
                  });
        break;
      case 1:
        WriteList(writing, seeds, event_index, "seeds",
                  [&](const SciFiSeed& seed, std::size_t index) {
                    WriteSeed(writing, seed, event_index, index);
                  });
        break;
      case 2:
        WriteList(
            writing, spacepoints, event_index, "spacepoints",
            [&](const SciFiSpacePoint& point, std::size_t) { WriteSpacePoint(writing, point); });
        break;
      default:
        WriteList(writing, straight, event_index, "straight_tracks",
                  [&](const SciFiStraightPRTrack& track, std::size_t index) {
                    WriteStraightTrack(writing, track, event_index, index);
                  });
        break;
    }
  });
}

void WriteReconEvent(Writing& writing, const ReconEvent& event, std::size_t index) {
  const Known known[2] = {{"part_event_number", event.HasPartEventNumber()},
                          {"scifi_event", event.GetSciFiEvent() != nullptr}};
  writing.Object(event.GetUnknownMembers(), known, [&](std::size_t member) {
    if (member == 0) {
      writing.out.Int(event.GetPartEventNumber());
    } else {
      WriteSciFiEvent(writing, *event.GetSciFiEvent(), index);
    }
  });
}

}  // namespace

SpillJsonTextWriter::SpillJsonTextWriter(std::string location) : _location(std::move(location)) {}

void SpillJsonTextWriter::Write(const Spill& spill, std::string& text) const {
  Writing writing(_location, text);
  writing.RecordPlaces(spill);
  const Json::Value& errors = spill.GetErrors();
  if (!errors.isNull() && !errors.isObject()) {
    writing.Fail("#/errors", "the error records are not an object");
  }
  const std::vector<ReconEvent*>* events = spill.GetReconEvents();
  const Known known[5] = {{"daq_event_type", spill.HasDaqEventType()},
                          {"errors", !errors.isNull()},
                          {"recon_events", events != nullptr},
                          {"run_number", spill.HasRunNumber()},
                          {"spill_number", spill.HasSpillNumber()}};
  writing.Object(spill.GetUnknownMembers(), known, [&](std::size_t member) {
    switch (member) {
      case 0: writing.out.String(spill.GetDaqEventType()); break;
      case 1: writing.out.Value(errors); break;
      case 2:
        writing.out.Raw('[');
        for (std::size_t index = 0; index < events->size(); ++index) {
          if ((*events)[index] == nullptr) {
            writing.Fail("#/recon_events/" + std::to_string(index), "a null object in the list");
          }
          if (index > 0) writing.out.Raw(',');
          WriteReconEvent(writing, *(*events)[index], index);
        }
        writing.out.Raw(']');
        break;
      case 3: writing.out.Int(spill.GetRunNumber()); break;
      default: writing.out.Int(spill.GetSpillNumber()); break;
    }
  });
}

}  // namespace KORA
