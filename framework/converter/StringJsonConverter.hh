#ifndef KORA_FRAMEWORK_CONVERTER_STRINGJSONCONVERTER_HH
#define KORA_FRAMEWORK_CONVERTER_STRINGJSONCONVERTER_HH

#include <string>

#include <json/value.h>

#include "framework/api/ConverterBase.hh"

namespace KORA {

/// Parses the JSON text of a spill into a document.
class StringJsonConverter : public ConverterBase<std::string, Json::Value> {
 public:
  /// A converter named "StringJsonConverter".
  StringJsonConverter() : ConverterBase("StringJsonConverter") {}
  ~StringJsonConverter() override = default;

 protected:
  /// A new document parsed from `input`, owned by the caller; whatever
  /// JsonWrapper::StringToJson throws passes unchanged. An integer beyond a
  /// document's integers is read where JsonCppSpillConverter reads a double
  /// (JsonCppSpillConverter::ReadsAsReal), as that double.
  Json::Value* _convert(const std::string* input) const override;
};

}  // namespace KORA

#endif
