#ifndef KORA_FRAMEWORK_INTERFACES_CONVERTER_JSONCPPSPILLCONVERTER_HH
#define KORA_FRAMEWORK_INTERFACES_CONVERTER_JSONCPPSPILLCONVERTER_HH

#include <string>

#include <json/value.h>

#include "framework/api/ConverterBase.hh"
#include "framework/interfaces/DataStructure/Data.hh"

namespace KORA {

/// Reads the JSON form of a spill (docs/spill-format.md) into a new Data.
class JsonCppSpillConverter : public ConverterBase<Json::Value, Data> {
 public:
  /// A converter named "JsonCppConverter".
  JsonCppSpillConverter();
  ~JsonCppSpillConverter() override;

  /// Whether the JSON Pointer `pointer` names a place of a spill document
  /// that the converter reads as a double (a space point's npe, a
  /// three-vector's x, y or z, the numbers of a seed's matrices), for
  /// JsonWrapper::StringToJson to read an integer beyond a document's
  /// integers there as the same number, a double.
  static bool ReadsAsReal(const std::string& pointer);

 protected:
  /// A new Data holding the spill read from `input`, owned by the caller.
  /// Throws Exceptions::Exception naming the JSON path of the first fault;
  /// then nothing is left behind (no object, no reference-table entry).
  Data* _convert(const Json::Value* input) const override;
};

}  // namespace KORA

#endif
