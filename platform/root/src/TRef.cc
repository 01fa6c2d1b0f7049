#include "TRef.h"

#include "TProcessID.h"

TRef::TRef(TObject* object) : fUID(TProcessID::AssignID(object)) {}

TRef& TRef::operator=(TObject* object) {
  fUID = TProcessID::AssignID(object);
  return *this;
}

TObject* TRef::GetObject() const { return TProcessID::GetObjectWithID(fUID); }
