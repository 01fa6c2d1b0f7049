// The unknown members that copies of a data object share: a copy reads the
// original's value itself, and setting either one leaves the other as it was.
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <json/value.h>

#include "framework/interfaces/DataStructure/ReconEvent.hh"
#include "framework/interfaces/DataStructure/SciFiEvent.hh"
#include "framework/interfaces/DataStructure/SharedJson.hh"
#include "framework/interfaces/DataStructure/Spill.hh"

namespace KORA {
namespace {

Json::Value Members(int value) {
  Json::Value members(Json::objectValue);
  members["tof"]["hits"].append(value);
  members["note"] = "kept";
  return members;
}

TEST(SharedJson, CopiesShareTheValueAndSettingOneLeavesTheOther) {
  SharedJson original;
  original.Set(Members(1));
  SharedJson copy(original);
  EXPECT_EQ(&copy.Get(), &original.Get());  // not copied

  original.Set(Members(2));
  EXPECT_EQ(copy.Get(), Members(1));
  EXPECT_EQ(original.Get(), Members(2));

  Json::Value taken = Members(3);
  copy.Set(std::move(taken));
  EXPECT_TRUE(taken.isNull());
  EXPECT_EQ(copy.Get(), Members(3));
  EXPECT_EQ(original.Get(), Members(2));
}

TEST(SharedJson, NullSetsAndItsOwnValue) {
  SharedJson holder;
  EXPECT_TRUE(holder.Get().isNull());
  holder.Set(Members(4));
  holder.Set(holder.Get());  // the value it holds, read while it is replaced
  EXPECT_EQ(holder.Get(), Members(4));
  holder.Set(Json::Value());
  EXPECT_TRUE(holder.Get().isNull());
  holder.Set(Members(5));
  Json::Value null_value;
  holder.Set(std::move(null_value));
  EXPECT_TRUE(holder.Get().isNull());
}

TEST(SharedJson, ASpillCopiedInManyThreadsKeepsItsMembers) {
  Spill spill;
  spill.SetUnknownMembers(Members(6));
  auto* events = new std::vector<ReconEvent*>{new ReconEvent};
  events->front()->SetUnknownMembers(Members(7));
  spill.SetReconEvents(events);

  std::vector<std::thread> threads;
  std::vector<int> good(8, 0);
  for (std::size_t index = 0; index < good.size(); ++index) {
    threads.emplace_back([&spill, &good, index] {
      for (int round = 0; round < 200; ++round) {
        const Spill copy(spill);
        good[index] += copy.GetUnknownMembers() == Members(6) &&
                       copy.GetReconEvents()->front()->GetUnknownMembers() == Members(7);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(good, std::vector<int>(good.size(), 200));
  EXPECT_EQ(spill.GetUnknownMembers(), Members(6));
}

/// Members(value) as text, added out of order and with a name twice, as
/// the direct reader of spill text gives them.
WrittenMembers WrittenOf(int value) {
  WrittenMembers members;
  members.Add("tof", "{\"hits\":[0]}");
  members.Add("note", "\"kept\"");
  members.Add("tof", "{\"hits\":[" + std::to_string(value) + "]}");
  return members;
}

TEST(SharedJson, MembersHeldAsTextAreSortedAndReadAsTheirDocumentOnce) {
  SharedJson holder;
  holder.Set(WrittenOf(8));
  const WrittenMembers* written = holder.Written();
  ASSERT_NE(written, nullptr);
  ASSERT_EQ(written->size(), 2u);  // one "tof", the last
  EXPECT_EQ((*written)[0].name, "note");
  EXPECT_EQ((*written)[1].name, "tof");
  EXPECT_EQ((*written)[1].value, "{\"hits\":[8]}");
  const SharedJson copy(holder);
  EXPECT_EQ(copy.Get(), Members(8));
  EXPECT_EQ(&holder.Get(), &copy.Get());  // made once, for both

  holder.Set(Members(9));  // a document again
  EXPECT_EQ(holder.Written(), nullptr);
  EXPECT_EQ(copy.Get(), Members(8));
  holder.Set(WrittenMembers());
  EXPECT_TRUE(holder.Get().isNull());
  EXPECT_EQ(holder.Written(), nullptr);
}

TEST(SharedJson, MembersHeldAsTextReadFromManyThreadsAtOnce) {
  for (int round = 0; round < 50; ++round) {
    SharedJson holder;
    holder.Set(WrittenOf(round));
    std::vector<std::thread> threads;
    std::vector<const Json::Value*> read(8, nullptr);
    for (std::size_t index = 0; index < read.size(); ++index) {
      threads.emplace_back([holder, &read, index] { read[index] = &holder.Get(); });  // each its own copy
    }
    for (std::thread& thread : threads) thread.join();
    for (const Json::Value* value : read) {
      EXPECT_EQ(value, &holder.Get());
    }
    EXPECT_EQ(holder.Get(), Members(round));
  }
}

}  // namespace
}  // namespace KORA
