#ifndef KORA_FRAMEWORK_INTERFACES_DATASTRUCTURE_RECONEVENT_HH
#define KORA_FRAMEWORK_INTERFACES_DATASTRUCTURE_RECONEVENT_HH

#include <optional>

#include <json/value.h>

#include "framework/interfaces/DataStructure/ObjectCopyMap.hh"
#include "framework/interfaces/DataStructure/SciFiEvent.hh"
#include "framework/interfaces/DataStructure/SharedJson.hh"

namespace KORA {

/// One reconstructed particle event of a spill. Owns its SciFi event.
class ReconEvent {
 public:
  /// No event number, no SciFi event.
  ReconEvent();
  /// A deep copy; references inside it point into the copy.
  ReconEvent(const ReconEvent& other);
  /// Deep copy-and-swap.
  ReconEvent& operator=(const ReconEvent& other);
  /// Frees the SciFi event.
  virtual ~ReconEvent();

  /// First half of a copy that spans several events (see SciFiEvent).
  ReconEvent(const ReconEvent& other, ObjectCopyMap& copies);
  /// Second half: points references at the copies recorded in `copies`.
  void RemapReferences(const ObjectCopyMap& copies);
  /// Exchanges the content of two recon events.
  void swap(ReconEvent& other) noexcept;

  /// The event number within the spill, 0 when unset.
  int GetPartEventNumber() const;
  void SetPartEventNumber(int number);
  bool HasPartEventNumber() const;

  /// The SciFi event, or null when there is none. Not owned by the caller.
  SciFiEvent* GetSciFiEvent() const;
  /// Takes ownership of `event` (may be null) and frees the previous one.
  void SetSciFiEvent(SciFiEvent* event);

  /// JSON members the data model does not know (an object, or null).
  /// A member named as one the class knows (KnownMembers::kReconEvent) is refused
  /// with Exceptions::Exception, leaving the object and `members` as they were.
  const Json::Value& GetUnknownMembers() const;
  void SetUnknownMembers(const Json::Value& members);
  /// The same, taking `members` over (it is left null) instead of copying it.
  void SetUnknownMembers(Json::Value&& members);
  /// The same, taking an object's members as text over (WrittenMembers).
  void SetUnknownMembers(WrittenMembers&& members);
  /// Their holder, which a writer of text reads as it holds them.
  const SharedJson& GetSharedUnknownMembers() const { return _unknown_members; }

 private:
  std::optional<int> _part_event_number;
  SciFiEvent* _scifi_event = nullptr;  // owned
  SharedJson _unknown_members;  // shared by copies
};

}  // namespace KORA

#endif
