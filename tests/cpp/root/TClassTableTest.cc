// The process-wide class registry.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "TClassTable.h"

namespace {

// Each test registers classes under names starting with RootCoreTest::, looks their entries up by
// name or by type, and checks what the entries can do: create and destroy objects, convert an
// address to a base, describe methods. The registry is shared by the whole process, so entries
// from other tests can be present and a test looks only at the names it added. The live count kept
// here shows whether an entry's functions really construct and delete something.
struct Counted {
  static int alive;
  Counted() { ++alive; }
  ~Counted() { --alive; }
};
int Counted::alive = 0;

// Calling this pair leaves Counted::alive unchanged, which is how the replacement test tells the
// old functions from those of Counted.
void* MakeNothing() { return nullptr; }
void DestroyNothing(void*) {}

TEST(TClassTable, CreatesAndDestroysARegisteredClass) {
  TClassRegistration<Counted> registration("RootCoreTest::Counted");
  const TClassTable::Entry* entry = TClassTable::GetEntry("RootCoreTest::Counted");
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->name, "RootCoreTest::Counted");
  void* object = entry->create();
  EXPECT_EQ(Counted::alive, 1);
  // destroy receives a bare void*, so the entry has to supply the type whose destructor runs. The
  // count falling from 1 to 0 shows that it did.
  entry->destroy(object);
  EXPECT_EQ(Counted::alive, 0);

  // Other classes may be registered in the same process, so only the order of the names and the
  // presence of this one are checked, not the whole list.
  const auto names = TClassTable::GetClassNames();
  EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
  EXPECT_NE(std::find(names.begin(), names.end(), "RootCoreTest::Counted"), names.end());
}

// Code may hold an Entry pointer across later registrations, so replacing a class must change the
// existing entry in place.
TEST(TClassTable, ReplacingAClassKeepsItsEntryValid) {
  TClassTable::Add("RootCoreTest::Replaced", MakeNothing, DestroyNothing);
  const TClassTable::Entry* before = TClassTable::GetEntry("RootCoreTest::Replaced");
  ASSERT_NE(before, nullptr);
  for (int i = 0; i < 50; ++i) {  // enough insertions to rebalance the table
    TClassTable::Add("RootCoreTest::Filler" + std::to_string(i), MakeNothing, DestroyNothing);
  }
  // Had this made a new entry instead, `before` would still call MakeNothing and the live count
  // below would stay at 0.
  TClassRegistration<Counted> replacement("RootCoreTest::Replaced");
  EXPECT_EQ(TClassTable::GetEntry("RootCoreTest::Replaced"), before);
  void* object = before->create();  // the entry seen before now makes a Counted
  EXPECT_EQ(Counted::alive, 1);
  before->destroy(object);
  EXPECT_EQ(Counted::alive, 0);
}

// Left and Right each have a virtual destructor and a data member, so inside a Joined they occupy
// different addresses. This makes the test notice a base pointer that was cast without adjustment.
struct Left {
  virtual ~Left() = default;
  int left = 1;
};
struct Right {
  virtual ~Right() = default;
  int right = 2;
};
struct Joined : Left, Right {};
struct Unrelated {};

// The template arguments after the first list the bases that As may convert to. A type outside
// that list gives null, even where C++ inheritance would allow the conversion.
TEST(TClassTable, AnObjectIsSeenOnlyAsItsClassOrARegisteredBase) {
  TClassRegistration<Joined, Left, Right> joined("RootCoreTest::Joined");
  TClassRegistration<Left> left("RootCoreTest::Left");
  const TClassTable::Entry* entry = TClassTable::GetEntry("RootCoreTest::Joined");
  ASSERT_NE(entry, nullptr);
  Joined object;
  void* address = &object;
  EXPECT_EQ(entry->As<Joined>(address), &object);
  EXPECT_EQ(entry->As<Left>(address), static_cast<Left*>(&object));
  // The second base lies at an offset: the address is converted, not reused.
  ASSERT_EQ(entry->As<Right>(address), static_cast<Right*>(&object));
  EXPECT_EQ(entry->As<Right>(address)->right, 2);
  EXPECT_EQ(entry->As<Unrelated>(address), nullptr);
  EXPECT_EQ(entry->As<Joined>(nullptr), nullptr);
  // A base does not become its derived class, nor a class registered without its bases.
  EXPECT_EQ(TClassTable::GetEntry("RootCoreTest::Left")->As<Joined>(address), nullptr);
  // Joined does derive from Left, but this registration lists no bases, so As<Left> on its entry
  // gives null.
  TClassRegistration<Joined> bare("RootCoreTest::JoinedWithoutBases");
  EXPECT_EQ(TClassTable::GetEntry("RootCoreTest::JoinedWithoutBases")->As<Left>(address), nullptr);
  // An entry added without type information is never taken for a class.
  TClassTable::Add("RootCoreTest::Untyped", MakeNothing, DestroyNothing);
  EXPECT_EQ(TClassTable::GetEntry("RootCoreTest::Untyped")->As<Joined>(address), nullptr);
}

TEST(TClassTable, UnknownClassHasNoEntry) {
  EXPECT_EQ(TClassTable::GetEntry("RootCoreTest::NeverRegistered"), nullptr);
  EXPECT_EQ(TClassTable::GetEntry(""), nullptr);
  // A type local to the test cannot have been registered anywhere else, so the lookup by type has
  // to miss.
  struct NeverRegistered {};
  EXPECT_EQ(TClassTable::GetEntry(typeid(NeverRegistered)), nullptr);
}

TEST(TClassTable, AClassIsFoundByItsTypeUnderTheNameRegisteredLast) {
  struct Typed {};
  TClassRegistration<Typed> first("RootCoreTest::TypedFirst");
  // Both lookups must return the same Entry pointer, not two entries with equal contents.
  EXPECT_EQ(TClassTable::GetEntry(typeid(Typed)), TClassTable::GetEntry("RootCoreTest::TypedFirst"));
  TClassRegistration<Typed> second("RootCoreTest::TypedSecond");
  EXPECT_EQ(TClassTable::GetEntry(typeid(Typed)), TClassTable::GetEntry("RootCoreTest::TypedSecond"));
  // Re-registering the second name as another class lets go of the type.
  TClassRegistration<Unrelated> moved("RootCoreTest::TypedSecond");
  // TypedFirst was registered for Typed and never replaced, yet the lookup does not fall back to
  // it once the latest name has moved to another class.
  EXPECT_EQ(TClassTable::GetEntry(typeid(Typed)), nullptr);
  EXPECT_EQ(TClassTable::GetEntry(typeid(Unrelated))->name, "RootCoreTest::TypedSecond");
}

struct Unregistered {};

// The return types cover the cases the signature text must handle: built-in types, a noexcept
// method, a pointer to a registered class, a vector of such pointers, a pointer to that vector,
// and a class that is never registered.
struct Holder {
  int count() const { return 3; }
  double ratio() const noexcept { return 0.5; }
  Left* first() const { return nullptr; }
  std::vector<Left*> lefts() const { return {}; }
  std::vector<Left*>* maybe() const { return nullptr; }
  Unregistered unregistered() const { return {}; }
};

TEST(TClassTable, MethodsCarryTheirSignatureWithRegisteredClassNames) {
  TClassRegistration<Left> left("RootCoreTest::Left");
  TClassRegistration<Holder> holder("RootCoreTest::Holder", {
      TMethod::Of<&Holder::count>("count"),
      TMethod::Of<&Holder::ratio>("ratio"),
      TMethod::Of<&Holder::first>("first"),
      TMethod::Of<&Holder::lefts>("lefts"),
      TMethod::Of<&Holder::maybe>("maybe"),
      TMethod::Of<&Holder::unregistered>("unregistered"),
  });
  const TClassTable::Entry* entry = TClassTable::GetEntry("RootCoreTest::Holder");
  ASSERT_NE(entry, nullptr);
  std::vector<std::string> signatures;
  for (const TMethod& method : entry->methods) {
    EXPECT_EQ(*method.self, typeid(Holder));
    EXPECT_FALSE(method.takesArguments);
    signatures.push_back(method.Signature());
  }
  // The order is that of the registration list. A registered class appears under its registered
  // name, Unregistered under its C++ name, and noexcept leaves no trace in the text.
  const std::vector<std::string> expected = {
      "int RootCoreTest::Holder::count() const",
      "double RootCoreTest::Holder::ratio() const",
      "RootCoreTest::Left* RootCoreTest::Holder::first() const",
      "std::vector<RootCoreTest::Left*> RootCoreTest::Holder::lefts() const",
      "std::vector<RootCoreTest::Left*>* RootCoreTest::Holder::maybe() const",
      "(anonymous namespace)::Unregistered RootCoreTest::Holder::unregistered() const",
  };
  EXPECT_EQ(signatures, expected);
}

}  // namespace
