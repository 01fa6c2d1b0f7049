#ifndef KORA_FRAMEWORK_CONVERTER_DISALLOWEDCONVERTER_HH
#define KORA_FRAMEWORK_CONVERTER_DISALLOWEDCONVERTER_HH

#include "framework/api/ConverterBase.hh"
#include "framework/api/Exception.hh"

namespace KORA {

/// Stands for a conversion that the framework refuses (a header, footer or
/// image container to a spill).
template <class In, class Out>
class DisallowedConverter : public ConverterBase<In, Out> {
 public:
  /// A converter named "DisallowedConverter", whatever the types.
  DisallowedConverter() : ConverterBase<In, Out>("DisallowedConverter") {}
  ~DisallowedConverter() override = default;

 protected:
  /// Never returns: throws Exceptions::Exception "Attempt to make disallowed
  /// conversion between types" (location "DisallowedConverter::convert").
  Out* _convert(const In* /*input*/) const override {
    throw Exceptions::Exception(Exceptions::recoverable,
                                "Attempt to make disallowed conversion between types",
                                "DisallowedConverter::convert");
  }
};

}  // namespace KORA

#endif
