#ifndef KORA_FRAMEWORK_REFERENCE_TREFARRAYRESOLVER_HH
#define KORA_FRAMEWORK_REFERENCE_TREFARRAYRESOLVER_HH

#include <cstdint>
#include <string>

#include "framework/reference/RefManager.hh"

class TRefArray;

namespace KORA {
namespace ReferenceResolver {
namespace JsonToCpp {

/// Fills one element of a TRefArray with the TObject read under a reference
/// string.
///
/// Defined in the framework library (libKoraCpp), not beside this header:
/// the library's JSON spill reader queues these resolvers too, and the
/// library must not depend on the static module frame.
class TRefArrayResolver : public Resolver {
 public:
  /// `array` is borrowed and may be null (then resolving does nothing).
  TRefArrayResolver(std::string ref_path, TRefArray* array, uint64_t index);
  ~TRefArrayResolver() override = default;

  /// Stores the object found under the reference string at the index, or
  /// throws Exceptions::Exception when the index is out of range or nothing
  /// was read under the reference string.
  void ResolveReferences() override;

 private:
  std::string _ref_path;
  TRefArray* _array;
  uint64_t _index;
};

}  // namespace JsonToCpp
}  // namespace ReferenceResolver
}  // namespace KORA

#endif
