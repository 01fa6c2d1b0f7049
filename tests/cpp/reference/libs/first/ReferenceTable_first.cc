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
