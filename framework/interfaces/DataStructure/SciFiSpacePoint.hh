#ifndef KORA_FRAMEWORK_INTERFACES_DATASTRUCTURE_SCIFISPACEPOINT_HH
#define KORA_FRAMEWORK_INTERFACES_DATASTRUCTURE_SCIFISPACEPOINT_HH

#include <optional>

#include <json/value.h>

#include "TObject.h"
#include "framework/interfaces/DataStructure/SharedJson.hh"
#include "framework/interfaces/DataStructure/ThreeVector.hh"

namespace KORA {

/// A space point of a SciFi tracker station. Every member is optional in the
/// JSON form, so each remembers whether it was set; an unset member reads as
/// 0 (or the zero vector) and is not written.
class SciFiSpacePoint : public TObject {
 public:
  /// A space point with no member set.
  SciFiSpacePoint();
  /// A copy of every member; the copy is a new TObject (not referenced yet).
  SciFiSpacePoint(const SciFiSpacePoint& other);
  SciFiSpacePoint& operator=(const SciFiSpacePoint& other);
  ~SciFiSpacePoint() override;

  /// Tracker number, 0 when unset.
  int tracker() const;
  void set_tracker(int tracker);
  bool has_tracker() const;

  /// Station number, 0 when unset.
  int station() const;
  void set_station(int station);
  bool has_station() const;

  /// Position, the zero vector when unset.
  ThreeVector position() const;
  void set_position(const ThreeVector& position);
  bool has_position() const;

  /// Number of photo-electrons, 0 when unset.
  double npe() const;
  void set_npe(double npe);
  bool has_npe() const;

  /// JSON members the data model does not know, kept to be written back (an
  /// object, or null when there are none).
  /// A member named as one the class knows (KnownMembers::kSpacePoint) is refused
  /// with Exceptions::Exception, leaving the object and `members` as they were.
  const Json::Value& unknown_members() const;
  void set_unknown_members(const Json::Value& members);
  /// The same, taking `members` over (it is left null) instead of copying it.
  void set_unknown_members(Json::Value&& members);
  /// The same, taking an object's members as text over (WrittenMembers).
  void set_unknown_members(WrittenMembers&& members);
  /// Their holder, which a writer of text reads as it holds them.
  const SharedJson& shared_unknown_members() const { return _unknown_members; }

 private:
  std::optional<int> _tracker;
  std::optional<int> _station;
  std::optional<ThreeVector> _position;
  std::optional<double> _npe;
  SharedJson _unknown_members;  // shared by copies
};

}  // namespace KORA

#endif
