/*
 * Refers to an object by ID and serial number instead of by pointer. Both must match at look-up,
 * so a destroyed object reads as null even when its ID is in use again.
 */
#include "TRef.h"

#include "TProcessID.h"

TRef::TRef(TObject* object) { fUID = TProcessID::AssignID(object, &fSerial); }

TRef& TRef::operator=(TObject* object) {
  fUID = TProcessID::AssignID(object, &fSerial);
  return *this;
}

TObject* TRef::GetObject() const { return TProcessID::GetObjectWithID(fUID, fSerial); }
