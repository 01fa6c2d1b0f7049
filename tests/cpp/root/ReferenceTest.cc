// TRef and TRefArray: references held by unique ID, which read null once
// their object is gone, and arrays of a fixed size.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "TObject.h"
#include "TProcessID.h"
#include "TRef.h"
#include "TRefArray.h"

namespace {

TEST(TRef, FollowsItsObjectAndReadsNullOnceItIsDeleted) {
  auto object = std::make_unique<TObject>();
  TRef ref(object.get());
  const TRef copy = ref;
  EXPECT_EQ(ref.GetObject(), object.get());
  EXPECT_TRUE(ref.IsValid());
  EXPECT_TRUE(object->IsReferenced());
  EXPECT_EQ(copy.GetObject(), object.get());

  object.reset();
  EXPECT_EQ(ref.GetObject(), nullptr);
  EXPECT_FALSE(ref.IsValid());
  EXPECT_EQ(copy.GetObject(), nullptr);
}

TEST(TRef, UnsetAndNullReferencesReadNull) {
  TRef unset;
  TRef to_null(nullptr);
  EXPECT_EQ(unset.GetObject(), nullptr);
  EXPECT_EQ(to_null.GetObject(), nullptr);
  EXPECT_EQ(to_null.GetUniqueID(), 0u);

  TObject object;
  to_null = &object;
  EXPECT_EQ(to_null.GetObject(), &object);
  to_null = nullptr;
  EXPECT_EQ(to_null.GetObject(), nullptr);
}

TEST(TRef, CopyOfAnObjectIsADistinctObject) {
  TObject original;
  TRef to_original(&original);
  TObject copy(original);
  EXPECT_FALSE(copy.IsReferenced());
  TRef to_copy(&copy);
  EXPECT_NE(copy.GetUniqueID(), original.GetUniqueID());
  EXPECT_EQ(to_copy.GetObject(), &copy);
  EXPECT_EQ(to_original.GetObject(), &original);

  // Assignment leaves each object its own identity.
  copy = original;
  EXPECT_EQ(to_copy.GetObject(), &copy);
  EXPECT_EQ(to_original.GetObject(), &original);
}

constexpr UInt_t kLastUID = ~UInt_t(0);

TEST(UniqueIDs, TheCountWrapsRoundSkippingIDsStillInUse) {
  TObject held;
  TRef to_held(&held);
  const UInt_t held_uid = held.GetUniqueID();

  // Just before an ID in use: the next object gets the one after it.
  TProcessID::SetObjectCount(held_uid - 1);
  TObject next;
  TRef to_next(&next);
  EXPECT_EQ(next.GetUniqueID(), held_uid + 1);

  // At the end of the range: the last ID, then round to 1 (or the first free
  // one after it), and references go on resolving.
  TProcessID::SetObjectCount(kLastUID - 1);
  TObject last, wrapped;
  TRef to_last(&last), to_wrapped(&wrapped);
  EXPECT_EQ(last.GetUniqueID(), kLastUID);
  EXPECT_GE(wrapped.GetUniqueID(), 1u);
  EXPECT_LT(wrapped.GetUniqueID(), kLastUID);
  EXPECT_EQ(TProcessID::GetObjectCount(), wrapped.GetUniqueID());
  EXPECT_EQ(to_last.GetObject(), &last);
  EXPECT_EQ(to_wrapped.GetObject(), &wrapped);
  EXPECT_EQ(to_held.GetObject(), &held);
  EXPECT_EQ(to_next.GetObject(), &next);
}

TEST(UniqueIDs, AReferenceToADeletedObjectStaysNullWhenItsIDIsReused) {
  auto gone = std::make_unique<TObject>();
  TRef ref(gone.get());
  TRefArray array(1);
  array.AddAt(gone.get(), 0);
  const UInt_t uid = ref.GetUniqueID();
  gone.reset();

  TProcessID::SetObjectCount(uid - 1);
  TObject successor;
  TRef to_successor(&successor);
  ASSERT_EQ(successor.GetUniqueID(), uid);  // the ID is handed out again
  EXPECT_EQ(TProcessID::GetObjectWithID(uid), &successor);
  EXPECT_EQ(ref.GetObject(), nullptr);
  EXPECT_EQ(array.At(0), nullptr);
  EXPECT_EQ(array.GetEntries(), 0);
  EXPECT_EQ(to_successor.GetObject(), &successor);
  const TRef again(&successor);  // a second reference to a referenced object
  EXPECT_EQ(again.GetObject(), &successor);
}

// Many objects at once, removed in a scattered order: the table grows past
// its first size, and every removal must leave each other entry reachable.
// `first_count` is where the IDs start: at 0, a run of new IDs; just before
// the end of the range, a run that wraps round to 1.
TEST(UniqueIDs, ManyObjectsRemovedInAnyOrderLeaveTheOthersReachable) {
  for (const UInt_t first_count : {UInt_t(0), kLastUID - 2500}) {
    SCOPED_TRACE(first_count);
    TProcessID::SetObjectCount(first_count);
    constexpr int kObjects = 5000;
    std::vector<std::unique_ptr<TObject>> objects;
    std::vector<TRef> refs;
    for (int index = 0; index < kObjects; ++index) {
      objects.push_back(std::make_unique<TObject>());
      refs.emplace_back(objects.back().get());
    }
    // Every third, then every other one of the rest, from the back.
    for (int index = kObjects - 1; index >= 0; --index) {
      if (index % 3 == 1 || index % 6 == 0) objects[index].reset();
    }
    for (int index = 0; index < kObjects; ++index) {
      const bool gone = objects[index] == nullptr;
      ASSERT_EQ(refs[index].GetObject(), gone ? nullptr : objects[index].get()) << index;
      ASSERT_EQ(TProcessID::GetObjectWithID(refs[index].GetUniqueID()),
                gone ? nullptr : objects[index].get())
          << index;
    }
    // New objects take the freed IDs once the count comes round to them, and
    // the old references to those IDs stay null.
    TProcessID::SetObjectCount(first_count);
    std::vector<std::unique_ptr<TObject>> successors;
    for (int index = 0; index < kObjects / 2; ++index) {
      successors.push_back(std::make_unique<TObject>());
      const TRef to_successor(successors.back().get());
      ASSERT_EQ(to_successor.GetObject(), successors.back().get());
    }
    for (int index = 0; index < kObjects; ++index) {
      ASSERT_EQ(refs[index].GetObject(), objects[index] == nullptr ? nullptr : objects[index].get())
          << index;
    }
  }
}

TEST(TRefArray, SizeIsFixedAndSlotsStartEmpty) {
  TRefArray array(4);
  EXPECT_EQ(array.GetSize(), 4);
  EXPECT_EQ(array.GetEntries(), 0);
  EXPECT_EQ(array.GetLast(), -1);
  for (int index = -1; index <= 4; ++index) {
    EXPECT_EQ(array.At(index), nullptr) << index;
  }
  EXPECT_THROW(TRefArray(-1), std::invalid_argument);
}

TEST(TRefArray, AddAtStoresOnlyInsideTheArray) {
  struct Case {
    int index;
    bool stored;
  };
  for (const Case& c : {Case{-1, false}, Case{0, true}, Case{3, true}, Case{4, false},
                        Case{5, false}}) {
    TObject object;
    TRefArray array(4);
    array.AddAt(&object, c.index);
    EXPECT_EQ(array.GetSize(), 4) << c.index;
    EXPECT_EQ(array.GetEntries(), c.stored ? 1 : 0) << c.index;
    EXPECT_EQ(array.At(c.index), c.stored ? &object : nullptr) << c.index;
  }
}

TEST(TRefArray, AddFillsTheSlotAfterTheLastFilledOneAndGrowsWhenFull) {
  TObject first, second, third;
  TRefArray array(3);
  array.AddAt(&first, 1);
  array.Add(&second);  // after slot 1, not into the empty slot 0
  EXPECT_EQ(array.GetSize(), 3);
  EXPECT_EQ(array.At(0), nullptr);
  EXPECT_EQ(array.At(2), &second);

  array.Add(&third);  // every slot up to the end taken: one more slot
  EXPECT_EQ(array.GetSize(), 4);
  EXPECT_EQ(array.At(3), &third);
  EXPECT_EQ(array.GetEntries(), 3);
  EXPECT_EQ(array.GetLast(), 3);

  TRefArray empty;
  empty.Add(&first);
  EXPECT_EQ(empty.GetSize(), 1);
  EXPECT_EQ(empty.At(0), &first);
}

TEST(TRefArray, DeletedObjectsReadNull) {
  auto first = std::make_unique<TObject>();
  auto last = std::make_unique<TObject>();
  TRefArray array(3);
  array.AddAt(first.get(), 0);
  array.AddAt(last.get(), 2);
  const TRefArray copy = array;
  EXPECT_EQ(array.GetLast(), 2);

  last.reset();
  EXPECT_EQ(array.At(2), nullptr);
  EXPECT_EQ(array.GetEntries(), 1);
  EXPECT_EQ(array.GetLast(), 0);
  EXPECT_EQ(copy.At(2), nullptr);
  EXPECT_EQ(copy.At(0), first.get());

  array.Clear();
  EXPECT_EQ(array.GetSize(), 3);
  EXPECT_EQ(array.GetEntries(), 0);
  EXPECT_EQ(copy.GetEntries(), 1);
}

}  // namespace
