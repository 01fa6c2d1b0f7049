#include "framework/interfaces/DataStructure/SharedJson.hh"

#include <utility>

namespace KORA {

void SharedJson::Set(const Json::Value& value) {
  // Copied before the old value goes: `value` may be it.
  std::shared_ptr<const Json::Value> copy;
  if (!value.isNull()) copy = std::make_shared<const Json::Value>(value);
  _value = std::move(copy);
}

void SharedJson::Set(Json::Value&& value) {
  std::shared_ptr<Json::Value> taken;
  if (!value.isNull()) {
    taken = std::make_shared<Json::Value>();
    taken->swap(value);  // leaves `value` null
  }
  _value = std::move(taken);
}

}  // namespace KORA
