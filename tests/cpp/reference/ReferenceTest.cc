// The reference tables, the manager's queue of resolvers, and the resolver of
// one TRefArray element.
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "TObject.h"
#include "TRef.h"
#include "TRefArray.h"
#include "framework/api/Exception.hh"
#include "framework/interfaces/Converter/TRefResolver.hh"
#include "framework/reference/RefManager.hh"
#include "framework/reference/STLUtils.hh"
#include "framework/reference/TRefArrayResolver.hh"

using KORA::ReferenceResolver::JsonToCpp::RefManager;
using KORA::ReferenceResolver::JsonToCpp::Resolver;
using KORA::ReferenceResolver::JsonToCpp::TRefArrayResolver;
using KORA::ReferenceResolver::JsonToCpp::TRefResolver;

namespace {

// The location expected in each exception that FailureOf catches, for a bad index and a failed
// lookup alike.
constexpr const char* kLocation = "ReferenceResolver::TRefArrayResolver::ResolveReferences";

// The manager is one object for the whole process, so entries and queued resolvers would carry
// over from test to test if they were not cleared on both sides.
class ReferenceTest : public ::testing::Test {
 protected:
  void SetUp() override { _manager.ClearReferences(); }
  // The test body's local objects are already destroyed at this point, and the tables may still
  // hold their addresses. This works because clearing drops the pointers without touching the
  // objects.
  void TearDown() override { _manager.ClearReferences(); }

  // Counts the TObject table only; entries of other types, such as int, do not show here.
  size_t Entries() { return _manager.GetTypedPointerValueTable<TObject>()->_data.size(); }

  /// The message `resolver` throws; fails the test if it throws nothing.
  static std::string FailureOf(TRefArrayResolver& resolver) {
    // Only the KORA exception is caught; another type would escape and fail the test by itself.
    try {
      resolver.ResolveReferences();
    } catch (const KORA::Exceptions::Exception& exc) {
      EXPECT_EQ(exc.GetLocation(), kLocation);
      EXPECT_EQ(exc.GetErrorLevel(), KORA::Exceptions::recoverable);
      return exc.what();
    }
    // This failure does not end the test, so an empty message is returned and the caller's
    // comparison fails as well.
    ADD_FAILURE() << "nothing thrown";
    return "";
  }

  RefManager& _manager = RefManager::GetInstance();
};

TEST_F(ReferenceTest, ResolverWithoutAnArrayDoesNothing) {
  // Neither the index 99 nor the unknown key matters, because a missing array ends the work before
  // either is checked.
  TRefArrayResolver resolver("a/b", nullptr, 99);
  EXPECT_NO_THROW(resolver.ResolveReferences());
  EXPECT_EQ(Entries(), 0u);
}

TEST_F(ReferenceTest, ResolverFillsTheElementInRange) {
  TObject first, last;
  _manager.SetPointerAsValue<TObject>("#/points/0", &first);
  _manager.SetPointerAsValue<TObject>("#/points/3", &last);
  TRefArray array(4);
  TRefArrayResolver("#/points/0", &array, 0).ResolveReferences();
  TRefArrayResolver("#/points/3", &array, 3).ResolveReferences();
  EXPECT_EQ(array.At(0), &first);
  EXPECT_EQ(array.At(3), &last);
  // GetEntries counts the filled elements, here 0 and 3, while GetSize counts all four slots.
  EXPECT_EQ(array.GetEntries(), 2);
  EXPECT_EQ(array.GetSize(), 4);
}

TEST_F(ReferenceTest, ResolverRefusesAnIndexOutsideTheArrayBeforeLookingUp) {
  TObject object;
  _manager.SetPointerAsValue<TObject>("present", &object);
  TRefArray array(4);
  // Index 4 is refused as well: AddAt would store nothing there.
  for (const char* key : {"present", "absent"}) {
    // The range check has to use all 64 bits: cut to 32 bits, 1 << 40 would become 0, a valid
    // index, and ~0 would become -1 as a signed number. The absent key must give the index message
    // too, which shows that the range is checked first.
    for (const uint64_t index : {uint64_t{4}, uint64_t{5}, uint64_t{1} << 40, ~uint64_t{0}}) {
      SCOPED_TRACE(std::string(key) + " at " + std::to_string(index));
      TRefArrayResolver resolver(key, &array, index);
      EXPECT_EQ(FailureOf(resolver),
                std::string("Index out of range while resolving pointer to array ") + key);
    }
  }
  EXPECT_EQ(array.GetEntries(), 0);
  // An array of size 0 has no valid index, so even 0 is refused although the key is present.
  TRefArray empty(0);
  TRefArrayResolver resolver("present", &empty, 0);
  EXPECT_EQ(FailureOf(resolver), "Index out of range while resolving pointer to array present");
}

TEST_F(ReferenceTest, ResolverRefusesAReferenceThatLeadsNowhere) {
  TRefArray array(4);
  TRefArrayResolver absent("a/b", &array, 3);
  EXPECT_EQ(FailureOf(absent), "Failed to resolve reference at a/b on TRefArray element 3");
  // A stored null counts as unresolved: the lookup gives null for it just as for an absent key,
  // and the message is the same.
  _manager.SetPointerAsValue<TObject>("null/entry", nullptr);
  TRefArrayResolver null_entry("null/entry", &array, 0);
  EXPECT_EQ(FailureOf(null_entry),
            "Failed to resolve reference at null/entry on TRefArray element 0");
  // Neither failure wrote to the array.
  EXPECT_EQ(array.GetEntries(), 0);
}

// A reference string holding a NUL is named with the NUL as its escape, so
// that what() (a C string) holds the whole message.
TEST_F(ReferenceTest, ResolversWriteANulOfTheReferenceAsItsEscape) {
  // The explicit length 5 keeps the NUL and the b after it; without it the string would end at
  // "#/a".
  const std::string with_nul("#/a\0b", 5);
  TRefArray array(4);
  TRefArrayResolver absent(with_nul, &array, 3);
  EXPECT_EQ(FailureOf(absent), "Failed to resolve reference at #/a\\u0000b on TRefArray element 3");
  // Index 9 of 4 takes the other error path, which has to escape the key in the same way.
  TRefArrayResolver outside(with_nul, &array, 9);
  EXPECT_EQ(FailureOf(outside), "Index out of range while resolving pointer to array #/a\\u0000b");
  TRef ref;
  try {
    TRefResolver(with_nul, &ref).ResolveReferences();
    ADD_FAILURE() << "nothing thrown";
  } catch (const KORA::Exceptions::Exception& exc) {
    // The comparison stops at the first NUL, so a raw one in the message would cut it after "#/a"
    // and fail here.
    EXPECT_STREQ(exc.what(), "Failed to resolve reference at #/a\\u0000b on TRef");
  }
}

TEST_F(ReferenceTest, LookUpOfAnAbsentKeyAddsNothing) {
  TObject object;
  _manager.SetPointerAsValue<TObject>("kept", &object);
  EXPECT_EQ(_manager.GetPointerAsValue<TObject>("absent"), nullptr);
  // A lookup that inserted a null entry for the missing key, as operator[] of a map does, would
  // make this 2.
  EXPECT_EQ(Entries(), 1u);
  EXPECT_EQ(_manager.GetPointerAsValue<TObject>("kept"), &object);
  TObject other;
  _manager.SetPointerAsValue<TObject>("kept", &other);  // a later store replaces
  EXPECT_EQ(_manager.GetPointerAsValue<TObject>("kept"), &other);
  EXPECT_EQ(Entries(), 1u);
}

TEST_F(ReferenceTest, OneTableATypeRegisteredOnce) {
  auto* table = _manager.GetTypedPointerValueTable<TObject>();
  for (int i = 0; i < 10; ++i) {
    EXPECT_EQ(_manager.GetTypedPointerValueTable<TObject>(), table);
  }
  // The manager's register is keyed by the table's address, so the repeated requests above must
  // have left a single entry.
  EXPECT_EQ(_manager._tables.count(table), 1u);
  auto* int_table = _manager.GetTypedPointerValueTable<int>();
  // The two tables have unrelated types, so their addresses can be compared only as void pointers.
  EXPECT_NE(static_cast<void*>(int_table), static_cast<void*>(table));
  EXPECT_EQ(_manager._tables.count(int_table), 1u);
  EXPECT_EQ(&RefManager::GetInstance(), &_manager);
}

TEST_F(ReferenceTest, ClearingLeavesTheObjectsAlive) {
  auto first = std::make_unique<TObject>();
  auto second = std::make_unique<TObject>();
  const TRef first_ref(first.get());
  const TRef second_ref(second.get());
  // A local variable: a table that deleted what it points to would free memory that never came
  // from the heap.
  int number = 7;
  _manager.SetPointerAsValue<TObject>("first", first.get());
  _manager.SetPointerAsValue<TObject>("second", second.get());
  _manager.SetPointerAsValue<int>("number", &number);

  // Clears this one table directly, which must leave the int entry in place.
  _manager.GetTypedPointerValueTable<TObject>()->ClearData();
  EXPECT_EQ(_manager.GetPointerAsValue<TObject>("first"), nullptr);
  EXPECT_EQ(_manager.GetPointerAsValue<int>("number"), &number);
  _manager.ClearReferences();  // clears every registered table
  EXPECT_EQ(_manager.GetPointerAsValue<int>("number"), nullptr);
  // Still alive: the references to them still resolve.
  EXPECT_EQ(first_ref.GetObject(), first.get());
  EXPECT_EQ(second_ref.GetObject(), second.get());
}

/// Logs when it runs and when it is deleted; throws when told to.
class LoggingResolver : public Resolver {
 public:
  // The log is borrowed and the destructor still writes to it, so the queue has to be emptied
  // before the log goes out of scope. Leaving that to TearDown would be too late.
  LoggingResolver(std::vector<std::string>* log, std::string name, bool fail = false)
      : _log(log), _name(std::move(name)), _fail(fail) {}
  ~LoggingResolver() override { _log->push_back("~" + _name); }
  void ResolveReferences() override {
    // Logged before the throw, so a failing resolver also leaves a trace of having run.
    _log->push_back(_name);
    if (_fail) {
      throw std::runtime_error(_name + " failed");
    }
  }

 private:
  std::vector<std::string>* _log;
  std::string _name;
  bool _fail;
};

TEST_F(ReferenceTest, QueuedResolversRunInOrderOnceAndAreDeleted) {
  std::vector<std::string> log;
  // The manager takes over the bare pointer and deletes the resolver, whether or not it ever runs.
  _manager.AddReference(new LoggingResolver(&log, "a"));
  _manager.AddReference(new LoggingResolver(&log, "b"));
  // A null resolver is accepted and skipped; it neither stops the run nor appears in the log.
  _manager.AddReference(nullptr);
  _manager.ResolveReferences();
  // All resolvers run before the first is deleted, and both passes follow the order of the queue.
  EXPECT_EQ(log, (std::vector<std::string>{"a", "b", "~a", "~b"}));
  log.clear();
  _manager.ResolveReferences();
  EXPECT_TRUE(log.empty());
}

TEST_F(ReferenceTest, AFailingResolverStopsTheRunAndEmptiesTheQueue) {
  std::vector<std::string> log;
  _manager.AddReference(new LoggingResolver(&log, "a"));
  _manager.AddReference(new LoggingResolver(&log, "b", true));
  _manager.AddReference(new LoggingResolver(&log, "c"));
  EXPECT_THROW(_manager.ResolveReferences(), std::runtime_error);
  // The exception leaves c without a run, yet all three are deleted, so nothing stays queued for
  // the next call.
  EXPECT_EQ(log, (std::vector<std::string>{"a", "b", "~a", "~b", "~c"}));
  log.clear();
  _manager.ResolveReferences();
  EXPECT_TRUE(log.empty());

  _manager.AddReference(new LoggingResolver(&log, "d"));
  _manager.ClearReferences();  // deleted without running
  // No plain "d" in the log: clearing the references discards queued work instead of finishing it.
  EXPECT_EQ(log, (std::vector<std::string>{"~d"}));
}

TEST_F(ReferenceTest, QueuedArrayResolversFillTheArrayFromTheTable) {
  TObject point;
  TRefArray array(2);
  _manager.SetPointerAsValue<TObject>("#/spacepoints/0", &point);
  // The slot comes from the last argument, not from the digit in the key: the entry stored under
  // ".../0" goes into element 1.
  _manager.AddReference(new TRefArrayResolver("#/spacepoints/0", &array, 1));
  _manager.ResolveReferences();
  EXPECT_EQ(array.At(1), &point);
}

TEST(STLUtils, ToStringWritesDecimalDigits) {
  EXPECT_EQ(STLUtils::ToString(0ul), "0");
  EXPECT_EQ(STLUtils::ToString(3ul), "3");
  EXPECT_EQ(STLUtils::ToString(1234567ul), "1234567");
  // This is 2^64 - 1, the largest 64-bit unsigned value; a conversion through a signed type would
  // print -1.
  EXPECT_EQ(STLUtils::ToString(18446744073709551615ul), "18446744073709551615");
  EXPECT_EQ(STLUtils::ToString(-12), "-12");
  EXPECT_EQ(STLUtils::ToString(std::string("a/b")), "a/b");
}

}  // namespace
