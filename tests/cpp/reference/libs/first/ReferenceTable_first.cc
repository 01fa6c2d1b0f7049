// Reaches the TObject reference table from a library of its own and stores
// pointers into it.
#include "TObject.h"
#include "framework/reference/RefManager.hh"

using KORA::ReferenceResolver::JsonToCpp::RefManager;

extern "C" __attribute__((visibility("default"))) void* first_table_address() {
  return RefManager::GetInstance().GetTypedPointerValueTable<TObject>();
}

extern "C" __attribute__((visibility("default"))) void first_store(const char* key,
                                                                   TObject* object) {
  RefManager::GetInstance().SetPointerAsValue<TObject>(key, object);
}

/// A pointee type that only this library knows: its table's code is this
/// library's own.
struct FirstLibraryRecord {
  int value = 0;
};

extern "C" __attribute__((visibility("default"))) void first_store_own(const char* key) {
  static FirstLibraryRecord record;
  RefManager::GetInstance().SetPointerAsValue<FirstLibraryRecord>(key, &record);
}
