#include "TProcessID.h"

#include <stdexcept>
#include <unordered_map>

#include "TObject.h"

namespace {

/// The table and the last ID handed out. Constructed on first use and never
/// destroyed, so that objects destroyed during static destruction still find it.
struct ObjectTable {
  std::unordered_map<UInt_t, TObject*> objects;
  UInt_t last_uid = 0;
};

ObjectTable& Table() {
  static ObjectTable* table = new ObjectTable();
  return *table;
}

}  // namespace

UInt_t TProcessID::AssignID(TObject* object) {
  if (object == nullptr) {
    return 0;
  }
  if (object->fUniqueID != 0) {
    return object->fUniqueID;
  }
  ObjectTable& table = Table();
  if (table.last_uid == ~UInt_t(0)) {
    throw std::overflow_error("TProcessID: unique IDs exhausted");
  }
  const UInt_t uid = ++table.last_uid;
  table.objects.emplace(uid, object);
  object->fUniqueID = uid;
  return uid;
}

TObject* TProcessID::GetObjectWithID(UInt_t uid) {
  if (uid == 0) {
    return nullptr;
  }
  const ObjectTable& table = Table();
  const auto found = table.objects.find(uid);
  return found == table.objects.end() ? nullptr : found->second;
}

void TProcessID::RemoveObject(TObject* object) noexcept {
  if (object == nullptr || object->fUniqueID == 0) {
    return;
  }
  Table().objects.erase(object->fUniqueID);
  object->fUniqueID = 0;
}
