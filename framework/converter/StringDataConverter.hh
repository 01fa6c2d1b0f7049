#ifndef KORA_FRAMEWORK_CONVERTER_STRINGDATACONVERTER_HH
#define KORA_FRAMEWORK_CONVERTER_STRINGDATACONVERTER_HH

#include <string>

#include "framework/api/ConverterBase.hh"
#include "framework/interfaces/DataStructure/Data.hh"

namespace KORA {

/// Reads a spill from its JSON text: text to document (StringJsonConverter),
/// document to Data (the framework's JsonCppSpillConverter).
class StringDataConverter : public ConverterBase<std::string, Data> {
 public:
  /// A converter named "StringDataConverter".
  StringDataConverter() : ConverterBase("StringDataConverter") {}
  ~StringDataConverter() override = default;

 protected:
  /// A new Data, owned by the caller, read from the text `input`. What the
  /// inner converters throw passes unchanged; the intermediate document is
  /// released on every path.
  Data* _convert(const std::string* input) const override;
};

}  // namespace KORA

#endif
