#ifndef KORA_FRAMEWORK_INTERFACES_CONVERTER_TREFRESOLVER_HH
#define KORA_FRAMEWORK_INTERFACES_CONVERTER_TREFRESOLVER_HH

#include <string>

#include "framework/reference/RefManager.hh"

class TRef;

namespace KORA {
namespace ReferenceResolver {
namespace JsonToCpp {

/// Fills one TRef with the TObject read under a reference string.
class TRefResolver : public Resolver {
 public:
  /// `ref` is borrowed and may be null (then resolving does nothing).
  TRefResolver(std::string ref_path, TRef* ref);
  ~TRefResolver() override = default;

  /// Points the TRef at the object found under the reference string, or
  /// throws Exceptions::Exception "Failed to resolve reference at <path> on
  /// TRef" when nothing (or null) was read under it.
  void ResolveReferences() override;

 private:
  std::string _ref_path;
  TRef* _ref;
};

}  // namespace JsonToCpp
}  // namespace ReferenceResolver
}  // namespace KORA

#endif
