#ifndef KORA_FRAMEWORK_API_CONVERTERBASE_HH
#define KORA_FRAMEWORK_API_CONVERTERBASE_HH

#include <string>

#include "framework/api/IConverter.hh"
#include "framework/api/NullInputException.hh"

namespace KORA {

/// Base of every converter: a fixed name and one entry point that refuses a
/// null input. Concrete converters implement only _convert().
template <class In, class Out>
class ConverterBase : public IConverter<In, Out> {
 public:
  explicit ConverterBase(const std::string& name) : _converter_name(name) {}
  ~ConverterBase() override = default;

  Out* operator()(const In* input) const override { return convert(input); }

  /// Throws NullInputException naming this converter for a null input;
  /// otherwise returns what _convert() returns (a new object the caller owns)
  /// and lets whatever it throws pass unchanged.
  Out* convert(const In* input) const override {
    if (input == nullptr) {
      throw NullInputException(_converter_name);
    }
    return _convert(input);
  }

 protected:
  /// The conversion itself; called with a non-null input only.
  virtual Out* _convert(const In* input) const = 0;

 private:
  std::string _converter_name;
};

}  // namespace KORA

#endif
