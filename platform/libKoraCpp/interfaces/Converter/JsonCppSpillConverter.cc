/*
 * Converts a JsonCpp value into a new Data by letting SpillJsonReader build the Spill and then
 * attaching that to the Data.
 */
#include "framework/interfaces/Converter/JsonCppSpillConverter.hh"

#include <memory>

#include "platform/libKoraCpp/interfaces/Converter/SpillJsonReader.hh"

namespace KORA {

JsonCppSpillConverter::JsonCppSpillConverter() : ConverterBase<Json::Value, Data>("JsonCppConverter") {}

JsonCppSpillConverter::~JsonCppSpillConverter() = default;

bool JsonCppSpillConverter::ReadsAsReal(const std::string& pointer) {
  return SpillJsonReader::ReadsAsReal(pointer);
}

Data* JsonCppSpillConverter::_convert(const Json::Value* input) const {
  // The unique_ptr frees the spill if allocating the Data below throws.
  std::unique_ptr<Spill> spill(SpillJsonReader("JsonCppSpillConverter::_convert").Read(*input));
  auto data = std::make_unique<Data>();
  data->SetSpill(spill.release());
  return data.release();
}

}  // namespace KORA
