// The TObject table is one object for the whole process, also for libraries
// that were loaded separately with RTLD_LOCAL and hide their symbols.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "TObject.h"
#include "framework/reference/RefManager.hh"

using KORA::ReferenceResolver::JsonToCpp::RefManager;

namespace {

struct LibraryCloser {
  void operator()(void* handle) const { dlclose(handle); }
};
using Library = std::unique_ptr<void, LibraryCloser>;

Library Open(const char* path) {
  Library library(dlopen(path, RTLD_NOW | RTLD_LOCAL));
  EXPECT_NE(library, nullptr) << dlerror();
  return library;
}

template <class Function>
Function* Symbol(const Library& library, const char* name) {
  auto* symbol = reinterpret_cast<Function*>(dlsym(library.get(), name));
  EXPECT_NE(symbol, nullptr) << name << ": " << dlerror();
  return symbol;
}

TEST(OneTablePerProcess, LibrariesLoadedLocallyReachTheSameTable) {
  const Library first = Open(KORA_REFERENCE_FIRST_LIB);
  const Library second = Open(KORA_REFERENCE_SECOND_LIB);
  ASSERT_TRUE(first && second);
  auto* first_table = Symbol<void*()>(first, "first_table_address");
  auto* second_table = Symbol<void*()>(second, "second_table_address");
  auto* store = Symbol<void(const char*, TObject*)>(first, "first_store");
  auto* lookup = Symbol<TObject*(const char*)>(second, "second_lookup");
  ASSERT_TRUE(first_table && second_table && store && lookup);

  RefManager& manager = RefManager::GetInstance();
  void* own_table = manager.GetTypedPointerValueTable<TObject>();
  EXPECT_EQ(first_table(), own_table);
  EXPECT_EQ(second_table(), own_table);

  TObject object;
  const std::string key = "#/recon_events/0/scifi_event/spacepoints/2";
  store(key.c_str(), &object);
  EXPECT_EQ(lookup(key.c_str()), &object);
  EXPECT_EQ(manager.GetPointerAsValue<TObject>(key), &object);
  EXPECT_EQ(lookup("#/absent"), nullptr);
  manager.ClearReferences();
  EXPECT_EQ(lookup(key.c_str()), nullptr);
}

}  // namespace
