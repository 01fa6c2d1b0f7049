/*
 * Owns the space points, helical tracks, straight tracks and seeds of an event through lists of
 * raw pointers, and frees them on destruction. Tracks refer to space points and seeds refer to
 * tracks, so a copy first duplicates the objects, recording each pair in an ObjectCopyMap, and
 * then remaps the references to the new objects. Adding an object hands its ownership to the
 * event. Copy and assignment finish a temporary before swapping it in.
 */
#include "framework/interfaces/DataStructure/SciFiEvent.hh"

#include <memory>
#include <utility>

#include "TClassTable.h"
#include "framework/interfaces/DataStructure/KnownMembers.hh"

namespace KORA {
namespace {
const TClassRegistration<SciFiEvent> registration("KORA::SciFiEvent", {
    TMethod::Of<&SciFiEvent::spacepoints>("spacepoints"),
    TMethod::Of<&SciFiEvent::helical_tracks>("helical_tracks"),
    TMethod::Of<&SciFiEvent::straight_tracks>("straight_tracks"),
    TMethod::Of<&SciFiEvent::seeds>("seeds"),
});
}
namespace {

/// Appends a copy of every object of `from` to `to` and records each copy.
/// Whatever was appended before a failure stays in `to` for the caller to free.
template <class T>
void CopyList(const std::vector<T*>& from, std::vector<T*>& to, ObjectCopyMap& copies) {
  to.reserve(from.size());
  for (const T* object : from) {
    // A null entry is copied as null, so positions in the two lists match. The unique_ptr frees
    // the copy if a later step throws, and lets go only once the list holds the pointer.
    std::unique_ptr<T> copy(object == nullptr ? nullptr : new T(*object));
    if (copy != nullptr) {
      copies.Record(object, copy.get());
    }
    to.push_back(copy.get());
    copy.release();
  }
}

// Clearing the list after the deletes makes a second call harmless, as it finds no pointers left
// to free.
template <class T>
void FreeList(std::vector<T*>& list) noexcept {
  for (T* object : list) {
    delete object;
  }
  list.clear();
}

}  // namespace

SciFiEvent::SciFiEvent() = default;

// Delegating to the default constructor gives valid empty lists to swap into the temporary. The
// remap follows the copying of all four lists, when the map is complete.
SciFiEvent::SciFiEvent(const SciFiEvent& other) : SciFiEvent() {
  ObjectCopyMap copies;
  SciFiEvent copy(other, copies);
  copy.RemapReferences(copies);
  swap(copy);
}

// Copies the objects but leaves their references pointing into `other`; whoever owns `copies` must
// call RemapReferences afterwards. ReconEvent uses this to share one map across its own copy.
SciFiEvent::SciFiEvent(const SciFiEvent& other, ObjectCopyMap& copies)
    : _unknown_members(other._unknown_members) {
  for (int list = 0; list < 4; ++list) {
    _has_list[list] = other._has_list[list];
  }
  try {
    // Sizes the map once for the whole event, so recording need not rehash halfway. With 3 space
    // points, 1 helical track and 2 seeds it reserves 6 records, which takes at least 12 slots as
    // the table stays at most half full. Null entries are counted though never recorded, so the
    // sum is an upper bound.
    copies.Reserve(other._spacepoints.size() + other._helical_tracks.size() +
                   other._straight_tracks.size() + other._seeds.size());
    CopyList(other._spacepoints, _spacepoints, copies);
    CopyList(other._helical_tracks, _helical_tracks, copies);
    CopyList(other._straight_tracks, _straight_tracks, copies);
    CopyList(other._seeds, _seeds, copies);
  } catch (...) {
    FreeAll();  // the destructor does not run for a constructor that throws
    throw;
  }
}

SciFiEvent& SciFiEvent::operator=(const SciFiEvent& other) {
  if (this != &other) {
    // The old objects are freed when the temporary goes out of scope, after the copy has
    // succeeded.
    SciFiEvent copy(other);
    swap(copy);
  }
  return *this;
}

SciFiEvent::~SciFiEvent() { FreeAll(); }

// Must run on the copy, with the map filled while copying it. An object the map does not know is
// left as the target, so a reference to something outside the event still points there.
void SciFiEvent::RemapReferences(const ObjectCopyMap& copies) {
  for (SciFiHelicalPRTrack* track : _helical_tracks) {
    if (track != nullptr) {
      copies.Remap(*track->get_spacepoints_pointers());
    }
  }
  for (SciFiStraightPRTrack* track : _straight_tracks) {
    if (track != nullptr) {
      copies.Remap(*track->get_spacepoints_pointers());
    }
  }
  for (SciFiSeed* seed : _seeds) {
    if (seed != nullptr) {
      copies.Remap(*seed->getPRTrackTRefPointer());
    }
  }
}

// Exchanges pointers without copying objects, so object addresses, and references to them, stay
// valid. The presence flags travel with their lists.
void SciFiEvent::swap(SciFiEvent& other) noexcept {
  _spacepoints.swap(other._spacepoints);
  _helical_tracks.swap(other._helical_tracks);
  _straight_tracks.swap(other._straight_tracks);
  _seeds.swap(other._seeds);
  for (int list = 0; list < 4; ++list) {
    std::swap(_has_list[list], other._has_list[list]);
  }
  _unknown_members.swap(other._unknown_members);
}

// Returns a new vector of the same pointers: the event still owns the objects, and changing the
// vector does not change the event.
std::vector<SciFiSpacePoint*> SciFiEvent::spacepoints() const { return _spacepoints; }
// Avoids copying the vector, but the reference follows later changes to the event, and an add may
// invalidate its iterators.
const std::vector<SciFiSpacePoint*>& SciFiEvent::spacepoints_view() const { return _spacepoints; }
void SciFiEvent::add_spacepoint(SciFiSpacePoint* spacepoint) {
  std::unique_ptr<SciFiSpacePoint> owned(spacepoint);  // freed if the list cannot grow
  _spacepoints.push_back(spacepoint);
  owned.release();
}

std::vector<SciFiHelicalPRTrack*> SciFiEvent::helical_tracks() const { return _helical_tracks; }
const std::vector<SciFiHelicalPRTrack*>& SciFiEvent::helical_tracks_view() const { return _helical_tracks; }
// Takes ownership at once: if push_back throws, the track is deleted and the caller must not free
// it again.
void SciFiEvent::add_helical_track(SciFiHelicalPRTrack* track) {
  std::unique_ptr<SciFiHelicalPRTrack> owned(track);
  _helical_tracks.push_back(track);
  owned.release();
}

std::vector<SciFiStraightPRTrack*> SciFiEvent::straight_tracks() const { return _straight_tracks; }
const std::vector<SciFiStraightPRTrack*>& SciFiEvent::straight_tracks_view() const { return _straight_tracks; }
void SciFiEvent::add_straight_track(SciFiStraightPRTrack* track) {
  std::unique_ptr<SciFiStraightPRTrack> owned(track);
  _straight_tracks.push_back(track);
  owned.release();
}

std::vector<SciFiSeed*> SciFiEvent::seeds() const { return _seeds; }
const std::vector<SciFiSeed*>& SciFiEvent::seeds_view() const { return _seeds; }
void SciFiEvent::add_seed(SciFiSeed* seed) {
  std::unique_ptr<SciFiSeed> owned(seed);
  _seeds.push_back(seed);
  owned.release();
}

// Deletes the seeds, so pointers obtained earlier from seeds() dangle. The presence flag is
// unchanged.
void SciFiEvent::clear_seeds() { FreeList(_seeds); }

// Unlike clear_seeds, this drops the old pointers without deleting them, so the caller answers for
// any old seed not in the new list. The event owns the new ones, and each may appear only once, or
// it would be deleted twice.
void SciFiEvent::replace_seeds(std::vector<SciFiSeed*> seeds) { _seeds = std::move(seeds); }

// Kept apart from the contents: adding to or clearing a list does not touch its flag.
bool SciFiEvent::has_list(List list) const { return _has_list[list]; }
void SciFiEvent::set_has_list(List list, bool present) { _has_list[list] = present; }

const Json::Value& SciFiEvent::unknown_members() const { return _unknown_members.Get(); }
void SciFiEvent::set_unknown_members(const Json::Value& members) {
  KnownMembers::kSciFiEvent.RefuseAmong(members, "SciFiEvent::set_unknown_members");
  _unknown_members.Set(members);
}
void SciFiEvent::set_unknown_members(Json::Value&& members) {
  // Checks while `members` is still whole; a refusal throws before anything is moved or replaced.
  KnownMembers::kSciFiEvent.RefuseAmong(members, "SciFiEvent::set_unknown_members");
  _unknown_members.Set(std::move(members));
}
void SciFiEvent::set_unknown_members(WrittenMembers&& members) {
  KnownMembers::kSciFiEvent.RefuseAmong(members, "SciFiEvent::set_unknown_members");
  _unknown_members.Set(std::move(members));
}

void SciFiEvent::FreeAll() noexcept {
  // Seeds first: nothing refers to them, and they refer to the tracks.
  FreeList(_seeds);
  // Tracks go before the space points that their reference lists point to.
  FreeList(_helical_tracks);
  FreeList(_straight_tracks);
  FreeList(_spacepoints);
}

}  // namespace KORA
