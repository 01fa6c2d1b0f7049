#ifndef KORA_FRAMEWORK_INTERFACES_CONVERTER_JSONCPPSPILLCONVERTER_HH
#define KORA_FRAMEWORK_INTERFACES_CONVERTER_JSONCPPSPILLCONVERTER_HH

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

 protected:
  /// A new Data holding the spill read from `input`, owned by the caller.
  /// Throws Exceptions::Exception naming the JSON path of the first fault;
  /// then nothing is left behind (no object, no reference-table entry).
  Data* _convert(const Json::Value* input) const override;
};

}  // namespace KORA

#endif
