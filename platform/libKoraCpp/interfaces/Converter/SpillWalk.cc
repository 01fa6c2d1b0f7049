/*
 * Indexes the objects listed in a spill by address, so that a reference from one to another can be
 * written as a JSON Pointer, and checks references and seed matrices along the way. The
 * constructor fills and sorts the place table once; Reference then finds entries in it by binary
 * search, and Pointer turns an entry into text. Faults go through Fail, which throws a recoverable
 * exception that starts with the path of the member. The table holds raw pointers, so the spill's
 * objects and lists must stay unchanged while the walk is in use.
 */
#include "platform/libKoraCpp/interfaces/Converter/SpillWalk.hh"

#include <algorithm>
#include <functional>

#include "framework/api/Exception.hh"

namespace KORA {
namespace {

/// Orders places by their object's address, for the binary search.
bool ObjectBefore(const SpillWalk::Place& place, const TObject* object) {
  // std::less gives a total order even for pointers into unrelated objects, which the built-in
  // comparison does not promise.
  return std::less<const TObject*>()(place.object, object);
}

}  // namespace

// Recurses to the root before adding its own link: "#", then "recon_events", then element 0 gives
// "#/recon_events/0".
std::string SpillWalk::Path::Text() const {
  std::string text = parent == nullptr ? std::string() : parent->Text() + "/";
  text += name != nullptr ? std::string(name) : std::to_string(index);
  return text;
}

SpillWalk::SpillWalk(const std::string& location, const Spill& spill)
    : _location(location), _spill(spill) {
  // Every place first, so that references can be written whatever order
  // they come in (across recon events included).
  const std::vector<ReconEvent*>* events = spill.GetReconEvents();
  // The table stays empty here, so Reference refuses any non-null object.
  if (events == nullptr) return;
  const auto scifi_event = [events](std::size_t index) -> const SciFiEvent* {
    const ReconEvent* event = (*events)[index];
    return event == nullptr ? nullptr : event->GetSciFiEvent();
  };
  std::size_t objects = 0;
  // This pass only counts, so that the table is allocated once.
  for (std::size_t index = 0; index < events->size(); ++index) {
    if (const SciFiEvent* scifi = scifi_event(index)) {
      objects += scifi->spacepoints_view().size() + scifi->helical_tracks_view().size() +
                 scifi->straight_tracks_view().size() + scifi->seeds_view().size();
    }
  }
  _places.reserve(objects);
  const auto record = [this](const auto& list, std::size_t event, const char* name) {
    for (std::size_t index = 0; index < list.size(); ++index) {
      // Null elements are recorded too, harmlessly: Reference returns before searching for null,
      // and WriteList refuses them.
      _places.push_back(Place{list[index], event, name, index});
    }
  };
  for (std::size_t index = 0; index < events->size(); ++index) {
    const SciFiEvent* scifi = scifi_event(index);
    if (scifi == nullptr) continue;
    record(scifi->spacepoints_view(), index, MemberText(MemberName::kSpacePoints).data());
    record(scifi->helical_tracks_view(), index, MemberText(MemberName::kHelicalTracks).data());
    record(scifi->straight_tracks_view(), index, MemberText(MemberName::kStraightTracks).data());
    record(scifi->seeds_view(), index, MemberText(MemberName::kSeeds).data());
  }
  // Stable: where an object is listed twice, its first place counts.
  std::stable_sort(_places.begin(), _places.end(), [](const Place& a, const Place& b) {
    return ObjectBefore(a, b.object);
  });
}

std::string SpillWalk::Pointer(const Place& place) {
  // As the readers name the object's place: its list's member of the SciFi event of its recon event.
  const std::string event = std::to_string(place.event);
  const std::string index = std::to_string(place.index);
  const std::string_view events = MemberText(MemberName::kReconEvents);
  const std::string_view scifi = MemberText(MemberName::kSciFiEvent);
  const std::string_view list = place.list;
  std::string pointer;
  // The 2 is for "#/" and each 1 for a slash: one-digit indices and a five-letter list need
  // 2+12+1+1+1+11+1+5+1+1 = 36.
  pointer.reserve(2 + events.size() + 1 + event.size() + 1 + scifi.size() + 1 + list.size() + 1 + index.size());
  pointer += "#/";
  pointer += events;
  pointer += '/';
  pointer += event;
  pointer += '/';
  pointer += scifi;
  pointer += '/';
  pointer += list;
  pointer += '/';
  pointer += index;
  return pointer;
}

void SpillWalk::Fail(const Path& path, const std::string& what) const {
  throw Exceptions::Exception(Exceptions::recoverable, path.Text() + ": " + what, _location);
}

const SpillWalk::Place* SpillWalk::Reference(const TObject* object, bool to_spacepoint,
                                             const Path& path) const {
  if (object == nullptr) {
    return nullptr;
  }
  // Finds the first of equal entries: an object listed in events 0 and 1 resolves to event 0.
  const auto place = std::lower_bound(_places.begin(), _places.end(), object, ObjectBefore);
  // A missing object yields the end or the next higher address, so both tests are needed, the end
  // first.
  if (place == _places.end() || place->object != object) {
    Fail(path, "reference to an object that is not in the spill");
  }
  // The table mixes space points, tracks and seeds, so an object that was found can still be of
  // the wrong kind.
  const bool fits = to_spacepoint ? dynamic_cast<const SciFiSpacePoint*>(object) != nullptr
                                  : dynamic_cast<const SciFiBasePRTrack*>(object) != nullptr;
  if (!fits) {
    Fail(path, "reference to " + Pointer(*place) + ", expected a " +
                   (to_spacepoint ? "space point" : "helical or straight track"));
  }
  // Stays valid as long as the walk, since the table is not changed after construction.
  return &*place;
}

SpillWalk::SeedMatrices SpillWalk::Matrices(const SciFiSeed& seed, const Path& path) const {
  SeedMatrices matrices{seed, seed.getStateVectorView(), seed.getCovarianceView(), 0};
  const TMatrixD& state = matrices.state;
  const TMatrixD& covariance = matrices.covariance;
  // The format holds a column and a square matrix of its size; anything else
  // would give a document that cannot be read back.
  const bool column = state.GetNcols() == 1 || state.GetNoElements() == 0;
  if (!column) {
    Fail(path.Member("state_vector"), "the seed's state vector is a " +
                                          std::to_string(state.GetNrows()) + " x " +
                                          std::to_string(state.GetNcols()) +
                                          " matrix, not a column");
  }
  // A 5 x 1 state gives 5, but a 5 x 0 one gives 0 and so needs a 0 x 0 covariance.
  const Int_t size = state.GetNoElements() == 0 ? 0 : state.GetNrows();
  if (covariance.GetNrows() != size || covariance.GetNcols() != size) {
    Fail(path.Member("covariance"),
         "the seed's covariance is a " + std::to_string(covariance.GetNrows()) + " x " +
             std::to_string(covariance.GetNcols()) + " matrix, expected " +
             std::to_string(size) + " x " + std::to_string(size));
  }
  // Set only after both checks, because the seed's rows index the matrix storage by this size
  // without bounds checks.
  matrices.size = size;
  return matrices;
}

}  // namespace KORA
