// The TObject table is one object for the whole process, also for libraries
// that were loaded separately with RTLD_LOCAL and hide their symbols, and it
// outlives the library that asked for it first.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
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

/// Whether the library at `path` is still mapped into the process.
bool IsLoaded(const char* path) {
  void* handle = dlopen(path, RTLD_NOW | RTLD_NOLOAD);
  if (handle != nullptr) {
    dlclose(handle);
  }
  return handle != nullptr;
}

/// Runs `scenario` in a process of its own (so the first library is the first
/// to ask for the tables), then leaves through exit(), which destroys the
/// tables. A scenario gives the first thing that went wrong, or "" when none.
void ExpectCleanRunAndExit(std::string (*scenario)()) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        const std::string fault = scenario();
        std::fprintf(stderr, "%s", fault.c_str());
        std::exit(fault.empty() ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(OneTablePerProcess, TheTableOutlivesTheLibraryThatAskedFirst) {
  ExpectCleanRunAndExit([]() -> std::string {
    RefManager& manager = RefManager::GetInstance();
    TObject object;
    const std::string key = "#/recon_events/0/scifi_event/helical_tracks/1";
    void* table = nullptr;
    {
      const Library first = Open(KORA_REFERENCE_FIRST_LIB);
      auto* first_table = Symbol<void*()>(first, "first_table_address");
      auto* store = Symbol<void(const char*, TObject*)>(first, "first_store");
      if (!first_table || !store) return "first library unusable";
      table = first_table();  // made on this first request
      store(key.c_str(), &object);
    }
    // Nothing of the table keeps the first library loaded.
    if (IsLoaded(KORA_REFERENCE_FIRST_LIB)) return "first library still loaded";

    const Library second = Open(KORA_REFERENCE_SECOND_LIB);
    auto* second_table = Symbol<void*()>(second, "second_table_address");
    auto* lookup = Symbol<TObject*(const char*)>(second, "second_lookup");
    if (!second_table || !lookup) return "second library unusable";
    if (second_table() != table || manager.GetTypedPointerValueTable<TObject>() != table) {
      return "another table";
    }
    if (lookup(key.c_str()) != &object || manager.GetPointerAsValue<TObject>(key) != &object) {
      return "entry lost";
    }
    manager.ClearReferences();  // runs the table's ClearData
    if (lookup(key.c_str()) != nullptr) return "entry left after clearing";
    manager.SetPointerAsValue<TObject>(key, &object);  // a next read fills it again
    if (lookup(key.c_str()) != &object) return "table unusable after clearing";
    return "";
  });
}

TEST(OneTablePerProcess, ALibraryWhoseTypeHasATableStaysLoaded) {
  ExpectCleanRunAndExit([]() -> std::string {
    {
      const Library first = Open(KORA_REFERENCE_FIRST_LIB);
      auto* store_own = Symbol<void(const char*)>(first, "first_store_own");
      if (!store_own) return "first library unusable";
      store_own("#/own");
    }
    // The table of the library's own type runs that library's code when it
    // is cleared and at exit, so the library stays.
    if (!IsLoaded(KORA_REFERENCE_FIRST_LIB)) return "first library unloaded";
    RefManager::GetInstance().ClearReferences();
    return "";
  });
}

}  // namespace
