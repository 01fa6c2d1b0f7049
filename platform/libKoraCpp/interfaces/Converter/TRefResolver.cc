/*
 * Holds a path and a target TRef, and on ResolveReferences looks the path up in RefManager as a
 * TObject and points the TRef at the object found.
 */
#include "framework/interfaces/Converter/TRefResolver.hh"

#include <utility>

#include "TObject.h"
#include "TRef.h"
#include "framework/api/Exception.hh"
#include "framework/interfaces/JsonWrapper.hh"

namespace KORA {
namespace ReferenceResolver {
namespace JsonToCpp {

TRefResolver::TRefResolver(std::string ref_path, TRef* ref) : _ref_path(std::move(ref_path)), _ref(ref) {}

void TRefResolver::ResolveReferences() {
  // With no target the call returns before the lookup, so even an unknown path raises no error.
  if (_ref == nullptr) {
    return;
  }
  TObject* object = RefManager::GetInstance().GetPointerAsValue<TObject>(_ref_path);
  if (object == nullptr) {
    // The throw comes before the assignment, so a failed lookup leaves the TRef as it was.
    throw Exceptions::Exception(Exceptions::recoverable,
                                "Failed to resolve reference at " + JsonWrapper::NulsEscaped(_ref_path) +
                                    " on TRef",
                                "ReferenceResolver::TRefResolver::ResolveReferences");
  }
  *_ref = object;
}

}  // namespace JsonToCpp
}  // namespace ReferenceResolver
}  // namespace KORA
