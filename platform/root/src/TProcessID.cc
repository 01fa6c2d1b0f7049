#include "TProcessID.h"

#include <cstddef>
#include <stdexcept>
#include <vector>

#include "TObject.h"

namespace {

/// One slot of the table: a referenced object, its ID and the serial number of
/// its entry. The ID 0 marks an empty slot.
struct Slot {
  UInt_t uid;
  TObject* object;
  ULong64_t serial;
};

constexpr UInt_t kLastUID = ~UInt_t(0);
constexpr std::size_t kFirstCapacity = 1024;

/// The table, the last ID and the last serial number handed out. Constructed
/// on first use and never destroyed, so that objects destroyed during static
/// destruction still find it. The serial numbers are 64-bit: at a billion
/// references a second they would last for centuries.
///
/// Open addressing with linear probing: entering or removing an object
/// allocates nothing (the slots grow by doubling, never per object). An ID's
/// home slot comes from Fibonacci hashing: the IDs in use are runs of
/// consecutive ones, which the ID itself as the slot would pile into long
/// clusters once the count passes the size of the table; the hash spreads
/// them evenly, which keeps the runs of taken slots short up to three
/// quarters of the table (held at half full, it took a sixth of the memory of
/// a large spill being seeded, with the spill's two copies).
/// Removal shifts the following entries back, which leaves no tombstones to
/// slow later look-ups.
class ObjectTable {
 public:
  UInt_t last_uid = 0;
  ULong64_t last_serial = 0;

  std::size_t size() const { return _count; }

  /// The slot of `uid`, or null when no object holds it.
  Slot* Find(UInt_t uid) {
    if (_slots.empty()) {
      return nullptr;
    }
    for (std::size_t index = HomeOf(uid);; index = (index + 1) & _mask) {
      Slot& slot = _slots[index];
      if (slot.uid == uid) {
        return &slot;
      }
      if (slot.uid == 0) {
        return nullptr;
      }
    }
  }

  /// Enters `object` under `uid`, which no object holds.
  void Insert(UInt_t uid, TObject* object, ULong64_t serial) {
    if ((_count + 1) * 4 > _slots.size() * 3) {
      Grow();
    }
    Place(Slot{uid, object, serial});
    ++_count;
  }

  /// Removes the entry of `uid`, if there is one.
  void Erase(UInt_t uid) noexcept {
    if (_slots.empty()) {
      return;
    }
    std::size_t hole = HomeOf(uid);
    while (_slots[hole].uid != uid) {
      if (_slots[hole].uid == 0) {
        return;
      }
      hole = (hole + 1) & _mask;
    }
    // Moves back every following entry of the run whose home slot does not
    // lie between the hole and the entry, so that each stays reachable.
    for (std::size_t next = (hole + 1) & _mask;; next = (next + 1) & _mask) {
      const Slot& slot = _slots[next];
      if (slot.uid == 0) {
        break;
      }
      const std::size_t home = HomeOf(slot.uid);
      if (((next - home) & _mask) >= ((next - hole) & _mask)) {
        _slots[hole] = slot;
        hole = next;
      }
    }
    _slots[hole].uid = 0;
    --_count;
  }

 private:
  std::size_t HomeOf(UInt_t uid) const {
    return static_cast<std::size_t>((uid * 0x9E3779B97F4A7C15ull) >> _shift);
  }

  void Place(const Slot& entry) {
    std::size_t index = HomeOf(entry.uid);
    while (_slots[index].uid != 0) {
      index = (index + 1) & _mask;
    }
    _slots[index] = entry;
  }

  void Grow() {
    std::vector<Slot> old(_slots.empty() ? kFirstCapacity : _slots.size() * 2, Slot{0, nullptr, 0});
    old.swap(_slots);
    _mask = _slots.size() - 1;
    _shift = 64;
    for (std::size_t size = _slots.size(); size > 1; size /= 2) {
      --_shift;
    }
    for (const Slot& slot : old) {
      if (slot.uid != 0) {
        Place(slot);
      }
    }
  }

  std::vector<Slot> _slots;  // a power of two of them, at most three quarters taken
  std::size_t _mask = 0;
  unsigned _shift = 64;  // 64 less log2 of the number of slots
  std::size_t _count = 0;
};

ObjectTable& Table() {
  static ObjectTable* table = new ObjectTable();
  return *table;
}

}  // namespace

UInt_t TProcessID::AssignID(TObject* object, ULong64_t* serial) {
  if (object == nullptr) {
    if (serial != nullptr) {
      *serial = 0;
    }
    return 0;
  }
  ObjectTable& table = Table();
  if (object->fUniqueID != 0) {
    if (serial != nullptr) {
      const Slot* slot = table.Find(object->fUniqueID);
      if (slot == nullptr) {
        throw std::out_of_range("TProcessID: an object's unique ID is not in the table");
      }
      *serial = slot->serial;
    }
    return object->fUniqueID;
  }
  if (table.size() >= kLastUID) {
    throw std::overflow_error("TProcessID: every unique ID is in use");
  }
  // The next ID that no existing object holds; 0 means "no ID" and is skipped.
  UInt_t uid = table.last_uid;
  do {
    uid = uid == kLastUID ? 1 : uid + 1;
  } while (table.Find(uid) != nullptr);
  table.Insert(uid, object, table.last_serial + 1);
  const ULong64_t entry_serial = ++table.last_serial;
  table.last_uid = uid;
  object->fUniqueID = uid;
  if (serial != nullptr) {
    *serial = entry_serial;
  }
  return uid;
}

TObject* TProcessID::GetObjectWithID(UInt_t uid) {
  if (uid == 0) {
    return nullptr;
  }
  const Slot* slot = Table().Find(uid);
  return slot == nullptr ? nullptr : slot->object;
}

TObject* TProcessID::GetObjectWithID(UInt_t uid, ULong64_t serial) {
  if (uid == 0) {
    return nullptr;
  }
  const Slot* slot = Table().Find(uid);
  return slot == nullptr || slot->serial != serial ? nullptr : slot->object;
}

UInt_t TProcessID::GetObjectCount() { return Table().last_uid; }

void TProcessID::SetObjectCount(UInt_t count) { Table().last_uid = count; }

void TProcessID::RemoveObject(TObject* object) noexcept {
  if (object == nullptr || object->fUniqueID == 0) {
    return;
  }
  Table().Erase(object->fUniqueID);
  object->fUniqueID = 0;
}
