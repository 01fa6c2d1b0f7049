/*
 * An array of TRefs whose slots read as null once their object is destroyed. The entry count and
 * last index are therefore worked out afresh on each call.
 */
#include "TRefArray.h"

#include <stdexcept>


TRefArray::TRefArray(Int_t size) {
  if (size < 0) {
    throw std::invalid_argument("TRefArray: negative size");
  }
  fRefs.resize(static_cast<size_t>(size));
}

Int_t TRefArray::GetEntries() const {
  Int_t entries = 0;
  for (const TRef& ref : fRefs) {
    if (ref.GetObject() != nullptr) {
      ++entries;
    }
  }
  return entries;
}

Int_t TRefArray::GetLast() const {
  for (Int_t index = GetSize() - 1; index >= 0; --index) {
    if (At(index) != nullptr) {
      return index;
    }
  }
  return -1;
}

TObject* TRefArray::At(Int_t index) const {
  if (index < 0 || index >= GetSize()) {
    return nullptr;
  }
  return fRefs[static_cast<size_t>(index)].GetObject();
}

void TRefArray::Add(TObject* object) {
  // Follows the last live object, not the end of the array: with size 5 and objects at 0 and 2,
  // the new one goes to 3. The array grows only when its last slot is taken.
  const Int_t index = GetLast() + 1;
  if (index == GetSize()) {
    fRefs.emplace_back();
  }
  AddAt(object, index);
}

void TRefArray::AddAt(TObject* object, Int_t index) {
  // An index out of range is ignored; the array does not grow here.
  if (index < 0 || index >= GetSize()) {
    return;
  }
  fRefs[static_cast<size_t>(index)] = object;
}

// Empties the slots but keeps their number.
void TRefArray::Clear() { fRefs.assign(fRefs.size(), TRef()); }
