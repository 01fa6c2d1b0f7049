// The process-wide class registry.
#include <gtest/gtest.h>

#include <algorithm>

#include "TClassTable.h"

namespace {

struct Counted {
  static int alive;
  Counted() { ++alive; }
  ~Counted() { --alive; }
};
int Counted::alive = 0;

void* MakeNothing() { return nullptr; }
void DestroyNothing(void*) {}

TEST(TClassTable, CreatesAndDestroysARegisteredClass) {
  TClassRegistration<Counted> registration("RootCoreTest::Counted");
  const TClassTable::Entry* entry = TClassTable::GetEntry("RootCoreTest::Counted");
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->name, "RootCoreTest::Counted");
  void* object = entry->create();
  EXPECT_EQ(Counted::alive, 1);
  entry->destroy(object);
  EXPECT_EQ(Counted::alive, 0);

  const auto names = TClassTable::GetClassNames();
  EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
  EXPECT_NE(std::find(names.begin(), names.end(), "RootCoreTest::Counted"), names.end());
}

TEST(TClassTable, ReplacingAClassKeepsItsEntryValid) {
  TClassTable::Add("RootCoreTest::Replaced", MakeNothing, DestroyNothing);
  const TClassTable::Entry* before = TClassTable::GetEntry("RootCoreTest::Replaced");
  ASSERT_NE(before, nullptr);
  for (int i = 0; i < 50; ++i) {  // enough insertions to rebalance the table
    TClassTable::Add("RootCoreTest::Filler" + std::to_string(i), MakeNothing, DestroyNothing);
  }
  TClassRegistration<Counted> replacement("RootCoreTest::Replaced");
  EXPECT_EQ(TClassTable::GetEntry("RootCoreTest::Replaced"), before);
  void* object = before->create();  // the entry seen before now makes a Counted
  EXPECT_EQ(Counted::alive, 1);
  before->destroy(object);
  EXPECT_EQ(Counted::alive, 0);
}

TEST(TClassTable, UnknownClassHasNoEntry) {
  EXPECT_EQ(TClassTable::GetEntry("RootCoreTest::NeverRegistered"), nullptr);
  EXPECT_EQ(TClassTable::GetEntry(""), nullptr);
}

}  // namespace
