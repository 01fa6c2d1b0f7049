#ifndef KORA_FRAMEWORK_INTERFACES_DATASTRUCTURE_SPILL_HH
#define KORA_FRAMEWORK_INTERFACES_DATASTRUCTURE_SPILL_HH

#include <optional>
#include <string>
#include <vector>

#include <json/value.h>

#include "framework/interfaces/DataStructure/ReconEvent.hh"
#include "framework/interfaces/DataStructure/SharedJson.hh"

namespace KORA {

/// One spill: its event type, run and spill number, its recon events and the
/// error records written by the framework's error handler. Owns the
/// recon-event list and every event in it.
class Spill {
 public:
  /// An empty spill: no member set, no recon-event list, no errors.
  Spill();
  /// A deep copy; every reference inside the spill, across recon events
  /// included, points at the copied object.
  Spill(const Spill& other);
  /// Deep copy-and-swap.
  Spill& operator=(const Spill& other);
  /// Frees the recon-event list and its events.
  virtual ~Spill();

  /// Exchanges the content of two spills.
  void swap(Spill& other) noexcept;

  /// The DAQ event type ("physics_event", ...), empty when unset.
  std::string GetDaqEventType() const;
  void SetDaqEventType(const std::string& type);
  bool HasDaqEventType() const;

  /// Run number, 0 when unset.
  int GetRunNumber() const;
  void SetRunNumber(int run_number);
  bool HasRunNumber() const;

  /// Spill number, 0 when unset.
  int GetSpillNumber() const;
  void SetSpillNumber(int spill_number);
  bool HasSpillNumber() const;

  /// The recon-event list, or null when the spill has none. Still the spill's.
  std::vector<ReconEvent*>* GetReconEvents() const;
  /// Takes ownership of `events` (may be null) and of every event in it, and
  /// frees the previous list with its events.
  void SetReconEvents(std::vector<ReconEvent*>* events);

  /// The error records: an object as the error handler wrote it, keyed by
  /// module name, or null when there are none.
  const Json::Value& GetErrors() const;
  /// Replaces the error records; null means none.
  void SetErrors(const Json::Value& errors);
  /// The same, taking `errors` over (it is left null) instead of copying it.
  void SetErrors(Json::Value&& errors);

  /// JSON members the data model does not know (an object, or null).
  /// A member named as one the class knows (KnownMembers::kSpill) is refused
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
  void FreeReconEvents() noexcept;

  std::optional<std::string> _daq_event_type;
  std::optional<int> _run_number;
  std::optional<int> _spill_number;
  std::vector<ReconEvent*>* _recon_events = nullptr;  // owned, with its events
  Json::Value _errors;
  SharedJson _unknown_members;  // shared by copies
};

}  // namespace KORA

#endif
