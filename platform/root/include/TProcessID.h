#ifndef ROOT_TProcessID
#define ROOT_TProcessID

#include "Rtypes.h"

class TObject;

/// The process-wide table from unique IDs to referenced objects.
///
/// One table per process, held by the library of the ROOT-compatible core.
/// IDs are 32-bit and handed out in turn; after the last one the count wraps
/// round to 1 and goes on, skipping the IDs of objects that still exist, so a
/// long-lived process never runs out while fewer than 2^32 referenced objects
/// exist at once. Each entry also gets a 64-bit serial number, never reused:
/// a reference keeps both, so a reference to a deleted object stays null even
/// once its ID belongs to another object.
class TProcessID {
 public:
  /// Gives `object` a unique ID if it has none yet, enters it in the table and
  /// returns the ID. A null object has the ID 0. Throws std::overflow_error
  /// only when 2^32 - 1 referenced objects exist at once. With `serial`, also
  /// sets `*serial` to the serial number of the object's entry (0 for a null
  /// object).
  static UInt_t AssignID(TObject* object, ULong64_t* serial = nullptr);
  /// The object entered under `uid`, or null when there is none (any more).
  static TObject* GetObjectWithID(UInt_t uid);
  /// The object entered under `uid` with the serial number `serial`, or null
  /// when that object is gone (whether or not `uid` was handed out again).
  static TObject* GetObjectWithID(UInt_t uid, ULong64_t serial);
  /// The last ID handed out (0 before the first).
  static UInt_t GetObjectCount();
  /// Makes `count` the last ID handed out: the next new ID is the first one
  /// after `count`, wrapping past the largest, that no existing object holds.
  static void SetObjectCount(UInt_t count);
  /// Removes `object` from the table; called by the TObject destructor.
  static void RemoveObject(TObject* object) noexcept;
};

#endif
