#ifndef KORA_FRAMEWORK_CONVERTER_STRINGJSONCONVERTER_HH
#define KORA_FRAMEWORK_CONVERTER_STRINGJSONCONVERTER_HH

#include <string>

#include <json/value.h>

#include "framework/api/ConverterBase.hh"

namespace KORA {

/// Parses a JSON text into a document.
class StringJsonConverter : public ConverterBase<std::string, Json::Value> {
 public:
  /// A converter named "StringJsonConverter".
  StringJsonConverter() : ConverterBase("StringJsonConverter") {}
  ~StringJsonConverter() override = default;

 protected:
  /// A new document parsed from `input`, owned by the caller; whatever
  /// JsonWrapper::StringToJson throws passes unchanged.
  Json::Value* _convert(const std::string* input) const override;
};

}  // namespace KORA

#endif
