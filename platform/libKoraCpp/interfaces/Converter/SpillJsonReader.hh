#ifndef KORA_PLATFORM_LIBKORACPP_INTERFACES_CONVERTER_SPILLJSONREADER_HH
#define KORA_PLATFORM_LIBKORACPP_INTERFACES_CONVERTER_SPILLJSONREADER_HH

#include <string>

#include <json/value.h>

#include "framework/interfaces/DataStructure/Spill.hh"

namespace KORA {

/// Reads the JSON form of a spill, validating as it goes, and resolves the
/// references between the objects read through the reference manager.
class SpillJsonReader {
 public:
  /// `location` is the location text of the exceptions thrown.
  explicit SpillJsonReader(std::string location);

  /// A new spill read from `document`, owned by the caller. Throws
  /// Exceptions::Exception whose message begins with the JSON path of the
  /// fault ("#/recon_events/0/...: expected ..."). The reference manager's
  /// tables and queue are empty afterwards, whatever happened.
  Spill* Read(const Json::Value& document) const;

  /// Whether the JSON Pointer `pointer` names a place of a spill document
  /// that Read reads as a double: a space point's npe, the x, y or z of a
  /// three-vector, an element of a seed's state vector or covariance.
  static bool ReadsAsReal(const std::string& pointer);

 private:
  std::string _location;
};

}  // namespace KORA

#endif
