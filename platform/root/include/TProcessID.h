#ifndef ROOT_TProcessID
#define ROOT_TProcessID

#include "Rtypes.h"

class TObject;

/// The process-wide table from unique IDs to referenced objects.
///
/// One table per process, held by the library of the ROOT-compatible core.
/// IDs are never reused, so an ID whose object was deleted stays unresolved.
class TProcessID {
 public:
  /// Gives `object` a unique ID if it has none yet, enters it in the table and
  /// returns the ID. A null object has the ID 0.
  static UInt_t AssignID(TObject* object);
  /// The object entered under `uid`, or null when there is none (any more).
  static TObject* GetObjectWithID(UInt_t uid);
  /// Removes `object` from the table; called by the TObject destructor.
  static void RemoveObject(TObject* object) noexcept;
};

#endif
