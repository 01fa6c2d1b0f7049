#ifndef KORA_PLATFORM_LIBKORACPP_INTERFACES_CONVERTER_SPILLJSONTEXTWRITER_HH
#define KORA_PLATFORM_LIBKORACPP_INTERFACES_CONVERTER_SPILLJSONTEXTWRITER_HH

#include <string>

#include "framework/interfaces/DataStructure/Spill.hh"

namespace KORA {

/// Writes a spill straight to its JSON text, without a Json::Value in
/// between: byte for byte the text that JsonWrapper::JsonToString gives for
/// the document SpillJsonWriter makes of the same spill (the same members in
/// the same order, the same numbers, the same escapes, unknown members and
/// error records included).
class SpillJsonTextWriter {
 public:
  /// `location` is the location text of the exceptions thrown.
  explicit SpillJsonTextWriter(std::string location);

  /// Appends the text of `spill` to `text` (one line, no newline). Throws
  /// Exceptions::Exception, naming the path of the fault, for every spill
  /// that SpillJsonWriter::Write refuses; `text` then holds an unfinished
  /// document. When a spill has several faults, the one named may differ
  /// from the one SpillJsonWriter names: write through SpillJsonWriter to
  /// report a fault as the framework's converter does.
  void Write(const Spill& spill, std::string& text) const;

 private:
  std::string _location;
};

}  // namespace KORA

#endif
