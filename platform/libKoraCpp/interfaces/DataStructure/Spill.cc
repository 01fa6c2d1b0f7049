/*
 * Owns a list of recon events along with the run data, errors and unknown members of one spill.
 * Copying is deep: the events are duplicated first and their references then redirected to the
 * duplicates. Assignment is built on that copy and swap, and the destructor and SetReconEvents
 * both release the list through FreeReconEvents.
 */
#include "framework/interfaces/DataStructure/Spill.hh"

#include <memory>
#include <utility>

#include "TClassTable.h"
#include "framework/interfaces/DataStructure/KnownMembers.hh"

namespace KORA {
namespace {
const TClassRegistration<Spill> registration("KORA::Spill", {
    TMethod::Of<&Spill::GetDaqEventType>("GetDaqEventType"),
    TMethod::Of<&Spill::GetRunNumber>("GetRunNumber"),
    TMethod::Of<&Spill::GetSpillNumber>("GetSpillNumber"),
    TMethod::Of<&Spill::GetReconEvents>("GetReconEvents"),
});
}

Spill::Spill() = default;

Spill::Spill(const Spill& other)
    : _daq_event_type(other._daq_event_type),
      _run_number(other._run_number),
      _spill_number(other._spill_number),
      _errors(other._errors.isNull() ? Json::Value() : other._errors),
      _unknown_members(other._unknown_members) {
  if (other._recon_events == nullptr) {
    return;
  }
  // One map for the whole spill, so that references across recon events are
  // pointed at the copies too; the references are fixed once all is copied.
  ObjectCopyMap copies;
  auto events = std::make_unique<std::vector<ReconEvent*>>();
  // A constructor that throws gets no destructor call, and the vector's unique_ptr frees the list
  // but not the events it points to, hence the handler. If the third of three events fails to
  // copy, the two already listed are deleted here.
  try {
    events->reserve(other._recon_events->size());
    for (const ReconEvent* event : *other._recon_events) {
      // A null entry stays null, so positions in the copy match the source. The unique_ptr holds
      // the event until the list has it.
      std::unique_ptr<ReconEvent> copy(event == nullptr ? nullptr : new ReconEvent(*event, copies));
      events->push_back(copy.get());
      copy.release();
    }
  } catch (...) {
    for (ReconEvent* event : *events) {
      delete event;
    }
    throw;
  }
  for (ReconEvent* event : *events) {
    if (event != nullptr) {
      event->RemapReferences(copies);
    }
  }
  _recon_events = events.release();
}

Spill& Spill::operator=(const Spill& other) {
  if (this != &other) {
    // All copying happens before this spill is touched: if it throws, the old contents remain.
    // After the swap, `copy` holds the old events and frees them as it goes out of scope.
    Spill copy(other);
    swap(copy);
  }
  return *this;
}

Spill::~Spill() { FreeReconEvents(); }

void Spill::swap(Spill& other) noexcept {
  std::swap(_daq_event_type, other._daq_event_type);
  std::swap(_run_number, other._run_number);
  std::swap(_spill_number, other._spill_number);
  std::swap(_recon_events, other._recon_events);
  _errors.swap(other._errors);
  _unknown_members.swap(other._unknown_members);
}

std::string Spill::GetDaqEventType() const { return _daq_event_type.value_or(std::string()); }
void Spill::SetDaqEventType(const std::string& type) { _daq_event_type = type; }
bool Spill::HasDaqEventType() const { return _daq_event_type.has_value(); }

int Spill::GetRunNumber() const { return _run_number.value_or(0); }
void Spill::SetRunNumber(int run_number) { _run_number = run_number; }
bool Spill::HasRunNumber() const { return _run_number.has_value(); }

int Spill::GetSpillNumber() const { return _spill_number.value_or(0); }
void Spill::SetSpillNumber(int spill_number) { _spill_number = spill_number; }
bool Spill::HasSpillNumber() const { return _spill_number.has_value(); }

// The spill keeps ownership, and the pointer may be null. It must not be used after SetReconEvents
// puts another list in its place.
std::vector<ReconEvent*>* Spill::GetReconEvents() const { return _recon_events; }
// Takes over the vector and its events, which must come from new. Passing the list already held
// does nothing, as freeing it would leave the spill with a dead pointer. A new vector must not
// reuse events of the old one, since those are deleted here.
void Spill::SetReconEvents(std::vector<ReconEvent*>* events) {
  if (events != _recon_events) {
    FreeReconEvents();
    _recon_events = events;
  }
}

const Json::Value& Spill::GetErrors() const { return _errors; }
void Spill::SetErrors(const Json::Value& errors) { _errors = errors; }
void Spill::SetErrors(Json::Value&& errors) {
  Json::Value taken(std::move(errors));  // leaves `errors` null
  // The earlier errors pass to `taken` and are destroyed with it, rather than going back to the
  // caller.
  _errors.swap(taken);
}

const Json::Value& Spill::GetUnknownMembers() const { return _unknown_members.Get(); }
void Spill::SetUnknownMembers(const Json::Value& members) {
  KnownMembers::kSpill.RefuseAmong(members, "Spill::SetUnknownMembers");
  _unknown_members.Set(members);
}
void Spill::SetUnknownMembers(Json::Value&& members) {
  KnownMembers::kSpill.RefuseAmong(members, "Spill::SetUnknownMembers");
  _unknown_members.Set(std::move(members));
}
void Spill::SetUnknownMembers(WrittenMembers&& members) {
  KnownMembers::kSpill.RefuseAmong(members, "Spill::SetUnknownMembers");
  _unknown_members.Set(std::move(members));
}

void Spill::FreeReconEvents() noexcept {
  if (_recon_events == nullptr) {
    return;
  }
  for (ReconEvent* event : *_recon_events) {
    delete event;
  }
  delete _recon_events;
  // Makes a repeated call harmless and leaves no dangling pointer.
  _recon_events = nullptr;
}

}  // namespace KORA
