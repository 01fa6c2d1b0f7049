// The unknown members that copies of a data object share: a copy reads the
// original's value itself, and setting either one leaves the other as it was.
#include <memory>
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

}  // namespace
}  // namespace KORA
