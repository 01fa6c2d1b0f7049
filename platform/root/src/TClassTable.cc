#include "TClassTable.h"

#include <map>
#include <memory>
#include <typeindex>

namespace {

/// Entries by name; the entries are heap-allocated so their addresses stay
/// valid when the map is rebalanced. Never destroyed: libraries may still
/// look classes up while the process ends.
std::map<std::string, std::unique_ptr<TClassTable::Entry>>& Registry() {
  static auto* registry = new std::map<std::string, std::unique_ptr<TClassTable::Entry>>();
  return *registry;
}

/// The entries by C++ type (the last registered for a type); borrowed from Registry().
std::map<std::type_index, const TClassTable::Entry*>& ByType() {
  static auto* by_type = new std::map<std::type_index, const TClassTable::Entry*>();
  return *by_type;
}

}  // namespace

void TClassTable::Add(const std::string& name, void* (*create)(), void (*destroy)(void*),
                      void* (*cast)(void*, const std::type_info&)) {
  Add(Entry{name, create, destroy, cast, nullptr, {}, {}});
}

void TClassTable::Add(Entry entry) {
  auto& by_type = ByType();
  auto& slot = Registry()[entry.name];
  if (slot) {
    const auto previous = slot->type ? by_type.find(*slot->type) : by_type.end();
    if (previous != by_type.end() && previous->second == slot.get()) {
      by_type.erase(previous);
    }
    *slot = std::move(entry);  // updated in place: handed-out entries stay valid
  } else {
    slot = std::make_unique<Entry>(std::move(entry));
  }
  if (slot->type != nullptr) {
    by_type[*slot->type] = slot.get();
  }
}

const TClassTable::Entry* TClassTable::GetEntry(const std::string& name) {
  const auto& registry = Registry();
  const auto found = registry.find(name);
  return found == registry.end() ? nullptr : found->second.get();
}

const TClassTable::Entry* TClassTable::GetEntry(const std::type_info& type) {
  const auto& by_type = ByType();
  const auto found = by_type.find(type);
  return found == by_type.end() ? nullptr : found->second;
}

std::vector<std::string> TClassTable::GetClassNames() {
  std::vector<std::string> names;
  for (const auto& entry : Registry()) {
    names.push_back(entry.first);
  }
  return names;
}
