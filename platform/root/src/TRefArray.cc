#include "TRefArray.h"

#include <stdexcept>

#include "TProcessID.h"

TRefArray::TRefArray(Int_t size) {
  if (size < 0) {
    throw std::invalid_argument("TRefArray: negative size");
  }
  fUIDs.assign(static_cast<size_t>(size), 0);
}

Int_t TRefArray::GetEntries() const {
  Int_t entries = 0;
  for (const UInt_t uid : fUIDs) {
    if (TProcessID::GetObjectWithID(uid) != nullptr) {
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
  return TProcessID::GetObjectWithID(fUIDs[static_cast<size_t>(index)]);
}

void TRefArray::Add(TObject* object) {
  const Int_t index = GetLast() + 1;
  if (index == GetSize()) {
    fUIDs.push_back(0);
  }
  AddAt(object, index);
}

void TRefArray::AddAt(TObject* object, Int_t index) {
  if (index < 0 || index >= GetSize()) {
    return;
  }
  fUIDs[static_cast<size_t>(index)] = TProcessID::AssignID(object);
}

void TRefArray::Clear() { fUIDs.assign(fUIDs.size(), 0); }
