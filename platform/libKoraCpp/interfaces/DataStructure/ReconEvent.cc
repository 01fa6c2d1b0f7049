/*
 * Owns one SciFiEvent together with an optional event number and a set of unknown members. A deep
 * copy runs in two phases: the SciFiEvent is copied while an ObjectCopyMap records which copy
 * stands for which original, then RemapReferences redirects the copied references. Copying and
 * assignment build a complete temporary first and swap it in, so a failure leaves the target
 * unchanged.
 */
#include "framework/interfaces/DataStructure/ReconEvent.hh"

#include <utility>

#include "TClassTable.h"
#include "framework/interfaces/DataStructure/KnownMembers.hh"

namespace KORA {
namespace {
const TClassRegistration<ReconEvent> registration("KORA::ReconEvent", {
    TMethod::Of<&ReconEvent::GetPartEventNumber>("GetPartEventNumber"),
    TMethod::Of<&ReconEvent::GetSciFiEvent>("GetSciFiEvent"),
});
}

ReconEvent::ReconEvent() = default;

// Remapping waits until the whole event is copied, because the map must already hold each object a
// reference may point to. After the swap, the temporary destroys only the default state.
ReconEvent::ReconEvent(const ReconEvent& other) : ReconEvent() {
  ObjectCopyMap copies;
  ReconEvent copy(other, copies);
  copy.RemapReferences(copies);
  swap(copy);
}

// First phase only: references in the result still point into `other` until the caller runs
// RemapReferences with the same map.
ReconEvent::ReconEvent(const ReconEvent& other, ObjectCopyMap& copies)
    : _part_event_number(other._part_event_number),
      _unknown_members(other._unknown_members) {
  // Made last, once no other member can throw: a constructor that throws
  // runs no destructor, and the copy would be lost.
  if (other._scifi_event != nullptr) {
    _scifi_event = new SciFiEvent(*other._scifi_event, copies);
  }
}

ReconEvent& ReconEvent::operator=(const ReconEvent& other) {
  if (this != &other) {
    ReconEvent copy(other);
    swap(copy);
  }
  return *this;
}

ReconEvent::~ReconEvent() { delete _scifi_event; }

void ReconEvent::RemapReferences(const ObjectCopyMap& copies) {
  if (_scifi_event != nullptr) {
    _scifi_event->RemapReferences(copies);
  }
}

void ReconEvent::swap(ReconEvent& other) noexcept {
  std::swap(_part_event_number, other._part_event_number);
  std::swap(_scifi_event, other._scifi_event);
  _unknown_members.swap(other._unknown_members);
}

// An unset number reads as 0; HasPartEventNumber tells that apart from a stored 0.
int ReconEvent::GetPartEventNumber() const { return _part_event_number.value_or(0); }
void ReconEvent::SetPartEventNumber(int number) { _part_event_number = number; }
bool ReconEvent::HasPartEventNumber() const { return _part_event_number.has_value(); }

SciFiEvent* ReconEvent::GetSciFiEvent() const { return _scifi_event; }
// Takes ownership of `event` and deletes the one held before; null just clears it. Passing the
// pointer already held does nothing, since deleting it would leave the member dangling.
void ReconEvent::SetSciFiEvent(SciFiEvent* event) {
  if (event != _scifi_event) {
    delete _scifi_event;
    _scifi_event = event;
  }
}

const Json::Value& ReconEvent::GetUnknownMembers() const { return _unknown_members.Get(); }
void ReconEvent::SetUnknownMembers(const Json::Value& members) {
  KnownMembers::kReconEvent.RefuseAmong(members, "ReconEvent::SetUnknownMembers");
  _unknown_members.Set(members);
}
void ReconEvent::SetUnknownMembers(Json::Value&& members) {
  // Runs before the move, so when a name is refused both the stored members and the caller's value
  // are intact.
  KnownMembers::kReconEvent.RefuseAmong(members, "ReconEvent::SetUnknownMembers");
  _unknown_members.Set(std::move(members));
}
void ReconEvent::SetUnknownMembers(WrittenMembers&& members) {
  KnownMembers::kReconEvent.RefuseAmong(members, "ReconEvent::SetUnknownMembers");
  _unknown_members.Set(std::move(members));
}

}  // namespace KORA
