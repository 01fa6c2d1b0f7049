#ifndef KORA_FRAMEWORK_API_ICONVERTER_HH
#define KORA_FRAMEWORK_API_ICONVERTER_HH

namespace KORA {

/// A conversion of one input object of type `In` into a new object of type
/// `Out`. The input is borrowed; the result is owned by the caller.
template <class In, class Out>
class IConverter {
 public:
  virtual ~IConverter() = default;
  /// The same as convert().
  virtual Out* operator()(const In* input) const = 0;
  /// Converts `input` into a new `Out` that the caller owns, or throws.
  virtual Out* convert(const In* input) const = 0;
};

}  // namespace KORA

#endif
