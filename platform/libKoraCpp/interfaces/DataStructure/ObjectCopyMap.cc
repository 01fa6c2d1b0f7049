#include "framework/interfaces/DataStructure/ObjectCopyMap.hh"

#include "TObject.h"
#include "TRef.h"
#include "TRefArray.h"

namespace KORA {

void ObjectCopyMap::Record(const TObject* original, TObject* copy) { _copies[original] = copy; }

TObject* ObjectCopyMap::Find(TObject* original) const {
  const auto found = _copies.find(original);
  return found == _copies.end() ? original : found->second;
}

void ObjectCopyMap::Remap(TRef& reference) const {
  TObject* original = reference.GetObject();
  if (original != nullptr) {
    reference = Find(original);
  }
}

void ObjectCopyMap::Remap(TRefArray& references) const {
  for (Int_t index = 0; index < references.GetSize(); ++index) {
    TObject* original = references.At(index);
    if (original != nullptr) {
      references.AddAt(Find(original), index);
    }
  }
}

}  // namespace KORA
