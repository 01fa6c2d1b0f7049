/*
 * Puts the parser's result on the heap, since callers receive an owning pointer.
 */
#include "framework/converter/StringJsonConverter.hh"

#include "framework/interfaces/JsonWrapper.hh"

namespace KORA {

Json::Value* StringJsonConverter::_convert(const std::string* input) const {
  return new Json::Value(JsonWrapper::StringToJson(*input));
}

}  // namespace KORA
