#ifndef KORA_PLATFORM_LIBKORACPP_INTERFACES_CONVERTER_SPILLJSONWRITER_HH
#define KORA_PLATFORM_LIBKORACPP_INTERFACES_CONVERTER_SPILLJSONWRITER_HH

#include <string>

#include <json/value.h>

#include "framework/interfaces/DataStructure/Spill.hh"

namespace KORA {

/// Writes a spill in its JSON form; references become JSON Pointers to the
/// places of their objects in the spill.
class SpillJsonWriter {
 public:
  /// `location` is the location text of the exceptions thrown.
  explicit SpillJsonWriter(std::string location);

  /// The document of `spill`. Throws Exceptions::Exception, naming the path
  /// of the reference, when a reference leads to an existing object that is
  /// not in the spill or to an object of the wrong kind, or when a seed's
  /// matrices do not have the shape the format needs. Of several faults, the
  /// one named is the first in the order of docs/spill-format.md's tables.
  Json::Value Write(const Spill& spill) const;

 private:
  std::string _location;
};

}  // namespace KORA

#endif
