// Reaches the TObject reference table from a library of its own and looks
// pointers up in it.
#include "TObject.h"
#include "framework/reference/RefManager.hh"

using KORA::ReferenceResolver::JsonToCpp::RefManager;

extern "C" __attribute__((visibility("default"))) void* second_table_address() {
  return RefManager::GetInstance().GetTypedPointerValueTable<TObject>();
}

extern "C" __attribute__((visibility("default"))) TObject* second_lookup(const char* key) {
  return RefManager::GetInstance().GetPointerAsValue<TObject>(key);
}
