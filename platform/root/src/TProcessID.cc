#include "TProcessID.h"

#include <stdexcept>
#include <unordered_map>

#include "TObject.h"

namespace {

/// One referenced object and the serial number of its entry.
struct Entry {
  TObject* object;
  ULong64_t serial;
};

/// The table, the last ID and the last serial number handed out. Constructed
/// on first use and never destroyed, so that objects destroyed during static
/// destruction still find it. The serial numbers are 64-bit: at a billion
/// references a second they would last for centuries.
struct ObjectTable {
  std::unordered_map<UInt_t, Entry> objects;
  UInt_t last_uid = 0;
  ULong64_t last_serial = 0;
};

ObjectTable& Table() {
  static ObjectTable* table = new ObjectTable();
  return *table;
}

constexpr UInt_t kLastUID = ~UInt_t(0);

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
      *serial = table.objects.at(object->fUniqueID).serial;
    }
    return object->fUniqueID;
  }
  if (table.objects.size() >= kLastUID) {
    throw std::overflow_error("TProcessID: every unique ID is in use");
  }
  // The next ID that no existing object holds; 0 means "no ID" and is skipped.
  UInt_t uid = table.last_uid;
  do {
    uid = uid == kLastUID ? 1 : uid + 1;
  } while (table.objects.count(uid) != 0);
  const ULong64_t entry_serial = ++table.last_serial;
  table.objects.emplace(uid, Entry{object, entry_serial});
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
  const ObjectTable& table = Table();
  const auto found = table.objects.find(uid);
  return found == table.objects.end() ? nullptr : found->second.object;
}

TObject* TProcessID::GetObjectWithID(UInt_t uid, ULong64_t serial) {
  if (uid == 0) {
    return nullptr;
  }
  const ObjectTable& table = Table();
  const auto found = table.objects.find(uid);
  return found == table.objects.end() || found->second.serial != serial ? nullptr
                                                                       : found->second.object;
}

UInt_t TProcessID::GetObjectCount() { return Table().last_uid; }

void TProcessID::SetObjectCount(UInt_t count) { Table().last_uid = count; }

void TProcessID::RemoveObject(TObject* object) noexcept {
  if (object == nullptr || object->fUniqueID == 0) {
    return;
  }
  Table().objects.erase(object->fUniqueID);
  object->fUniqueID = 0;
}
