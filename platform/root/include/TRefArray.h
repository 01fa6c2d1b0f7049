#ifndef ROOT_TRefArray
#define ROOT_TRefArray

#include <vector>

#include "Rtypes.h"
#include "TRef.h"

class TObject;

/// An array of persistent references to TObjects, of a size fixed at
/// construction. Slots start empty. The array owns none of the objects.
class TRefArray {
 public:
  explicit TRefArray(Int_t size = 0);
  TRefArray(const TRefArray&) = default;
  TRefArray& operator=(const TRefArray&) = default;
  virtual ~TRefArray() = default;

  /// Number of slots.
  Int_t GetSize() const { return static_cast<Int_t>(fRefs.size()); }
  /// Number of slots that refer to an existing object.
  Int_t GetEntries() const;
  /// Index of the last slot that refers to an existing object, -1 if none.
  Int_t GetLast() const;
  /// The object in slot `index`; null for an empty slot, a destroyed object or
  /// an index outside 0 <= index < GetSize(). Not owned.
  TObject* At(Int_t index) const;
  TObject* operator[](Int_t index) const { return At(index); }
  /// Stores `object` in the slot after the last filled one, growing the array
  /// by one slot when every slot up to the end is taken.
  void Add(TObject* object);
  /// Stores `object` in slot `index`; an index outside 0 <= index < GetSize()
  /// stores nothing.
  void AddAt(TObject* object, Int_t index);
  /// Empties every slot; the size stays.
  void Clear();

 private:
  /// One reference a slot, so that a slot follows its object as a TRef does.
  std::vector<TRef> fRefs;
};

#endif
