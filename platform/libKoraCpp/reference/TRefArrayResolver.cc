#include "framework/reference/TRefArrayResolver.hh"

#include <utility>

#include "TObject.h"
#include "TRefArray.h"
#include "framework/api/Exception.hh"
#include "framework/interfaces/JsonWrapper.hh"
#include "framework/reference/STLUtils.hh"

namespace KORA {
namespace ReferenceResolver {
namespace JsonToCpp {

TRefArrayResolver::TRefArrayResolver(std::string ref_path, TRefArray* array, uint64_t index)
    : _ref_path(std::move(ref_path)), _array(array), _index(index) {}

void TRefArrayResolver::ResolveReferences() {
  if (_array == nullptr) {
    return;
  }
  // AddAt stores nothing at an index equal to the size, so that index is
  // refused too: passing it would report success and lose the reference.
  if (_index >= static_cast<uint64_t>(_array->GetSize())) {
    throw Exceptions::Exception(Exceptions::recoverable,
                                "Index out of range while resolving pointer to array " +
                                    JsonWrapper::NulsEscaped(_ref_path),
                                "ReferenceResolver::TRefArrayResolver::ResolveReferences");
  }
  TObject* object = RefManager::GetInstance().GetPointerAsValue<TObject>(_ref_path);
  if (object == nullptr) {
    throw Exceptions::Exception(Exceptions::recoverable,
                                "Failed to resolve reference at " + JsonWrapper::NulsEscaped(_ref_path) +
                                    " on TRefArray element " + STLUtils::ToString(_index),
                                "ReferenceResolver::TRefArrayResolver::ResolveReferences");
  }
  _array->AddAt(object, static_cast<Int_t>(_index));
}

}  // namespace JsonToCpp
}  // namespace ReferenceResolver
}  // namespace KORA
