/*
 * Turns JSON text into a spill through an intermediate document on the heap.
 */
#include "framework/converter/StringDataConverter.hh"

#include <memory>

#include <json/value.h>

#include "framework/converter/StringJsonConverter.hh"
#include "framework/interfaces/Converter/JsonCppSpillConverter.hh"

namespace KORA {

Data* StringDataConverter::_convert(const std::string* input) const {
  std::unique_ptr<Json::Value> document(StringJsonConverter().convert(input));
  // If parsing throws, this step never runs.
  return JsonCppSpillConverter().convert(document.get());
}

}  // namespace KORA
