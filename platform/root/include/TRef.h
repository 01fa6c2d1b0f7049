#ifndef ROOT_TRef
#define ROOT_TRef

#include "Rtypes.h"

class TObject;

/// A persistent reference to a TObject, held by its unique ID and the serial
/// number of the object's entry in the object table (TProcessID).
///
/// The TRef does not own the object. Once the object is destroyed,
/// GetObject() returns null, also after its ID was given to another object.
class TRef {
 public:
  TRef() = default;
  TRef(TObject* object);  // NOLINT: implicit, as in ROOT
  TRef& operator=(TObject* object);
  TRef(const TRef&) = default;
  TRef& operator=(const TRef&) = default;

  /// The object referred to, or null when unset or destroyed. Not owned.
  TObject* GetObject() const;
  /// Whether the reference is set and its object still exists.
  Bool_t IsValid() const { return GetObject() != nullptr; }
  /// The referred object's unique ID, 0 when unset.
  UInt_t GetUniqueID() const { return fUID; }

 private:
  UInt_t fUID = 0;
  ULong64_t fSerial = 0;
};

#endif
