#include "framework/reference/RefManager.hh"

#include <dlfcn.h>

#include <mutex>
#include <utility>

#include "TObject.h"

namespace KORA {
namespace ReferenceResolver {
namespace JsonToCpp {
namespace {

/// The process-wide tables by pointee type name, owned here and destroyed at
/// process exit. Keyed by the type's name rather than its type_info object,
/// because libraries loaded with RTLD_LOCAL or built with hidden visibility
/// each have their own type_info objects for the same type.
struct TableRegistry {
  std::mutex mutex;
  std::map<std::string, std::unique_ptr<RefManager::PointerValueTable>> tables;
};

TableRegistry& Registry() {
  static TableRegistry registry;
  return registry;
}

/// Keeps the shared library that holds `code` loaded until the process ends,
/// unless it is this library (or nothing dlopen can name, like the program).
void KeepLoaded(const void* code) {
  Dl_info own{};
  Dl_info other{};
  if (dladdr(reinterpret_cast<const void*>(&Registry), &own) == 0 || dladdr(code, &other) == 0 ||
      other.dli_fbase == own.dli_fbase || other.dli_fname == nullptr) {
    return;
  }
  // The handle is kept on purpose: RTLD_NODELETE makes every later dlclose
  // leave the library mapped. A library that is not loaded as a shared
  // object (the main program) gives null, which needs nothing.
  dlopen(other.dli_fname, RTLD_LAZY | RTLD_NOLOAD | RTLD_NODELETE);
}

}  // namespace

template class RefManager::TypedPointerValueTable<TObject>;

RefManager::PointerValueTable* RefManager::NewObjectTable() {
  return new TypedPointerValueTable<TObject>();
}

RefManager& RefManager::GetInstance() {
  // The registry is made first so that it outlives the manager, whose
  // `_tables` points into it.
  Registry();
  static RefManager manager;
  return manager;
}

RefManager::PointerValueTable* RefManager::TableFor(const std::string& type_name,
                                                    PointerValueTable* (*make)()) {
  TableRegistry& registry = Registry();
  std::lock_guard<std::mutex> lock(registry.mutex);
  std::unique_ptr<PointerValueTable>& table = registry.tables[type_name];
  if (table == nullptr) {
    table.reset(make());
    KeepLoaded(reinterpret_cast<const void*>(make));
  }
  return table.get();
}

void RefManager::AddReference(Resolver* resolver) {
  std::unique_ptr<Resolver> owned(resolver);  // released even if the queue cannot grow
  if (owned != nullptr) {
    _resolvers.push_back(std::move(owned));
  }
}

void RefManager::ResolveReferences() {
  // Taken out of the queue first: whether every resolver runs or one throws,
  // the resolvers are deleted and the queue is left empty.
  std::vector<std::unique_ptr<Resolver>> pending;
  pending.swap(_resolvers);
  for (const auto& resolver : pending) {
    resolver->ResolveReferences();
  }
}

void RefManager::ClearReferences() {
  _resolvers.clear();
  for (PointerValueTable* table : _tables) {
    table->ClearData();
  }
}

}  // namespace JsonToCpp
}  // namespace ReferenceResolver
}  // namespace KORA
