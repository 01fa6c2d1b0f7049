#ifndef ROOT_TObject
#define ROOT_TObject

#include "Rtypes.h"

/// Base of every object that a TRef or TRefArray may refer to.
///
/// An object gets a unique ID the first time something refers to it and is
/// entered under that ID in the process-wide object table (TProcessID); its
/// destructor takes it out again, so a reference to a deleted object reads
/// back as null instead of dangling.
class TObject {
 public:
  TObject() = default;
  /// A copy is a new object: it is not referenced and has no unique ID yet.
  TObject(const TObject&) noexcept {}
  /// Assignment copies nothing of the identity: each object keeps its own ID.
  TObject& operator=(const TObject&) noexcept { return *this; }
  virtual ~TObject();

  /// The unique ID, 0 until something refers to this object.
  UInt_t GetUniqueID() const { return fUniqueID; }
  /// Whether a TRef or TRefArray has ever referred to this object.
  Bool_t IsReferenced() const { return fUniqueID != 0; }

 private:
  friend class TProcessID;
  UInt_t fUniqueID = 0;
};

#endif
