#include "framework/converter/StringJsonConverter.hh"

#include "framework/interfaces/Converter/JsonCppSpillConverter.hh"
#include "framework/interfaces/JsonWrapper.hh"

namespace KORA {

Json::Value* StringJsonConverter::_convert(const std::string* input) const {
  // The text of a spill: an integer beyond a document's integers is read
  // where the spill converter reads a double, as that double.
  return new Json::Value(JsonWrapper::StringToJson(*input, &JsonCppSpillConverter::ReadsAsReal));
}

}  // namespace KORA
