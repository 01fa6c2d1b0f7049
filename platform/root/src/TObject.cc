/*
 * Destroying an object that has a unique ID removes its TProcessID entry.
 */
#include "TObject.h"

#include "TProcessID.h"

TObject::~TObject() {
  if (fUniqueID != 0) {
    TProcessID::RemoveObject(this);
  }
}
