#include "TClassTable.h"

#include <map>
#include <memory>

namespace {

/// Entries by name; the entries are heap-allocated so their addresses stay
/// valid when the map is rebalanced. Never destroyed: libraries may still
/// look classes up while the process ends.
std::map<std::string, std::unique_ptr<TClassTable::Entry>>& Registry() {
  static auto* registry = new std::map<std::string, std::unique_ptr<TClassTable::Entry>>();
  return *registry;
}

}  // namespace

void TClassTable::Add(const std::string& name, void* (*create)(), void (*destroy)(void*),
                      void* (*cast)(void*, const std::type_info&)) {
  auto& slot = Registry()[name];
  if (slot) {
    slot->create = create;  // updated in place: handed-out entries stay valid
    slot->destroy = destroy;
    slot->cast = cast;
  } else {
    slot = std::make_unique<Entry>(Entry{name, create, destroy, cast});
  }
}

const TClassTable::Entry* TClassTable::GetEntry(const std::string& name) {
  const auto& registry = Registry();
  const auto found = registry.find(name);
  return found == registry.end() ? nullptr : found->second.get();
}

std::vector<std::string> TClassTable::GetClassNames() {
  std::vector<std::string> names;
  for (const auto& entry : Registry()) {
    names.push_back(entry.first);
  }
  return names;
}
