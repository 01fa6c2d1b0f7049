#ifndef KORA_FRAMEWORK_INTERFACES_DATASTRUCTURE_SHAREDJSON_HH
#define KORA_FRAMEWORK_INTERFACES_DATASTRUCTURE_SHAREDJSON_HH

#include <memory>

#include <json/value.h>

namespace KORA {

/// A JSON value that copies of its owner share instead of copying: once set it
/// is never changed, only replaced. The data objects keep the members that the
/// data model does not know in one; a spill is copied twice on its way
/// through the module, and those members went through both copies whole.
///
/// Copies share the value (a reference count, thread-safe); reading it from
/// several threads at once is safe, as JsonCpp's const access changes nothing.
class SharedJson {
 public:
  /// Null.
  SharedJson() = default;

  /// The value; a null value when none was set. Valid until this object is set
  /// again or destroyed.
  const Json::Value& Get() const { return _value ? *_value : Json::Value::nullSingleton(); }
  /// A copy of `value` (nothing is kept for a null value).
  void Set(const Json::Value& value);
  /// Takes `value` over, which is left null.
  void Set(Json::Value&& value);
  /// Exchanges the values of two holders.
  void swap(SharedJson& other) noexcept { _value.swap(other._value); }

 private:
  std::shared_ptr<const Json::Value> _value;  // null for a null value
};

}  // namespace KORA

#endif
