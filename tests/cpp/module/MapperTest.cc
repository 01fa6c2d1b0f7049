// The seeding mapper: the seeds it builds from each kind of track, their
// order, and what it leaves alone.
#include "ModuleTestSupport.h"  // first: it includes Python.h

#include <cmath>
#include <limits>
#include <stdexcept>

#include "framework/api/Exception.hh"
#include "framework/interfaces/DataStructure/Spill.hh"
#include "framework/interfaces/Globals.hh"
#include "framework/interfaces/GlobalsManager.hh"
#include "map/MapCppTrackerPRSeed/MapCppTrackerPRSeed.hh"

namespace {

using KORA::Data;
using KORA::MapCppTrackerPRSeed;
using KORA::SciFiSeed;
using ModuleTest::EventSpec;
using ModuleTest::MakeData;
using ModuleTest::ScifiEventOf;
using ModuleTest::StreamCapture;
using ModuleTest::TrackSpec;

const double kInf = std::numeric_limits<double>::infinity();

/// One track and the seed it must give.
struct SeedCase {
  const char* name;
  bool helical;
  // The values are x, y, z, px, py, pz, tracker number and charge.
  TrackSpec track;
  // The expected column, top to bottom; its length also fixes the number of rows, 5 for a helical
  // track and 4 for a straight one.
  std::vector<double> state;
  std::vector<double> diagonal;
  int algorithm;
};

class SeedContents : public ::testing::TestWithParam<SeedCase> {};

TEST_P(SeedContents, StateCovarianceTrackerFlagAndReference) {
  const SeedCase& c = GetParam();
  EventSpec event;
  (c.helical ? event.helical : event.straight).push_back(c.track);
  std::unique_ptr<Data> data = MakeData("physics_event", {event});

  // The mapper is run without birth(), so seeding must not depend on it.
  MapCppTrackerPRSeed mapper;
  mapper.process(data.get());

  const std::vector<SciFiSeed*> seeds = ScifiEventOf(*data, 0)->seeds();
  ASSERT_EQ(seeds.size(), 1u);
  const SciFiSeed& seed = *seeds[0];
  const TMatrixD state = seed.getStateVector();
  ASSERT_EQ(state.GetNrows(), static_cast<int>(c.state.size()));
  ASSERT_EQ(state.GetNcols(), 1);
  for (size_t row = 0; row < c.state.size(); ++row) {
    // NaN compares unequal even to itself, so it needs its own check. Infinities compare equal and
    // can take the ordinary branch.
    if (std::isnan(c.state[row])) {
      EXPECT_TRUE(std::isnan(state(row, 0))) << "row " << row;
    } else {
      EXPECT_DOUBLE_EQ(state(row, 0), c.state[row]) << "row " << row;
    }
  }
  const TMatrixD covariance = seed.getCovariance();
  const int size = static_cast<int>(c.diagonal.size());
  ASSERT_EQ(covariance.GetNrows(), size);
  ASSERT_EQ(covariance.GetNcols(), size);
  for (int row = 0; row < size; ++row) {
    for (int col = 0; col < size; ++col) {
      // Entries off the diagonal must be exactly zero, so a stray correlation between two state
      // values fails here.
      EXPECT_EQ(covariance(row, col), row == col ? c.diagonal[row] : 0.0) << row << "," << col;
    }
  }
  EXPECT_EQ(seed.getAlgorithmFlag(), c.algorithm);
  EXPECT_EQ(seed.getTrackerNumber(), c.track.tracker);
  KORA::SciFiEvent* scifi = ScifiEventOf(*data, 0);
  // Both branches are cast to the common base TObject so that the conditional has one type and the
  // pointer can be compared with the seed's reference.
  TObject* source = c.helical ? static_cast<TObject*>(scifi->helical_tracks()[0])
                              : static_cast<TObject*>(scifi->straight_tracks()[0]);
  EXPECT_EQ(seed.getSourceTrack(), source);
}

// One entry for each state row, in the same order; the list's length is also the expected size of
// the square matrix.
const std::vector<double> kHelicalDiagonal = {100.0, 100.0, 100.0, 100.0, 2.5e-07};
const std::vector<double> kStraightDiagonal = {100.0, 100.0, 100.0, 1.0};
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// A helical state is x, px, y, py, charge/pz: charge -1 and pz 10 give -0.1. A straight state is
// x, px/pz, y, py/pz: 4/10 gives 0.4 and 5/10 gives 0.5. A zero pz is not refused but follows
// floating-point division, so 1/0 and 4/0 give infinity and 0/0 gives NaN, and a seed is still
// made.
INSTANTIATE_TEST_SUITE_P(
    Table, SeedContents,
    ::testing::Values(
        SeedCase{"Helical", true, {1, 2, 3, 4, 5, 10, 1, -1}, {1, 4, 2, 5, -0.1}, kHelicalDiagonal, 1},
        SeedCase{"Straight", false, {1, 2, 3, 4, 5, 10, 0, -1}, {1, 0.4, 2, 0.5}, kStraightDiagonal, 0},
        SeedCase{"HelicalZeroPzPositive", true, {1, 2, 3, 4, 5, 0.0, 1, 1}, {1, 4, 2, 5, kInf},
                 kHelicalDiagonal, 1},
        SeedCase{"HelicalZeroPzNeutral", true, {1, 2, 3, 4, 5, 0.0, 0, 0}, {1, 4, 2, 5, kNaN},
                 kHelicalDiagonal, 1},
        SeedCase{"StraightZeroPz", false, {1, 2, 3, 4, 0, 0.0, 1, 0}, {1, kInf, 2, kNaN},
                 kStraightDiagonal, 0}),
    [](const ::testing::TestParamInfo<SeedCase>& info) { return std::string(info.param.name); });

TEST(Mapper, HelicalSeedsPrecedeStraightOnesEachInTrackOrder) {
  EventSpec event;
  // The momenta and tracker numbers differ between tracks, but the order is checked through each
  // seed's source track pointer.
  event.helical = {{0, 0, 0, 1, 1, 1, 1, 1}, {0, 0, 0, 2, 2, 2, 2, -1}};
  event.straight = {{0, 0, 0, 3, 3, 3, 1, 0}, {0, 0, 0, 4, 4, 4, 2, 0}, {0, 0, 0, 5, 5, 5, 1, 0}};
  std::unique_ptr<Data> data = MakeData("physics_event", {event});
  MapCppTrackerPRSeed().process(data.get());

  KORA::SciFiEvent* scifi = ScifiEventOf(*data, 0);
  const std::vector<SciFiSeed*> seeds = scifi->seeds();
  ASSERT_EQ(seeds.size(), 5u);
  for (size_t i = 0; i < 5; ++i) {
    // Seeds 0 and 1 belong to the helical tracks and 2 to 4 to the straight ones, so seed 4 must
    // refer to straight track 4 - 2 = 2.
    const bool helical = i < 2;
    EXPECT_EQ(seeds[i]->getAlgorithmFlag(), helical ? 1 : 0) << i;
    EXPECT_EQ(seeds[i]->getStateVector().GetNrows(), helical ? 5 : 4) << i;
    EXPECT_EQ(seeds[i]->getCovariance().GetNrows(), helical ? 5 : 4) << i;
    TObject* source = helical ? static_cast<TObject*>(scifi->helical_tracks()[i])
                              : static_cast<TObject*>(scifi->straight_tracks()[i - 2]);
    EXPECT_EQ(seeds[i]->getSourceTrack(), source) << i;
  }
}

TEST(Mapper, RunningTwiceReplacesTheSeedsAndAnEventWithoutTracksLosesItsSeeds) {
  EventSpec with_tracks;
  with_tracks.helical = {{1, 2, 3, 4, 5, 10, 1, -1}};
  EventSpec without_tracks;
  EventSpec without_scifi;
  without_scifi.has_scifi = false;
  // The event without a SciFi event stands in the middle, so the last one is reached only if the
  // mapper skips it and carries on.
  std::unique_ptr<Data> data = MakeData("physics_event", {with_tracks, without_scifi, without_tracks});
  ScifiEventOf(*data, 2)->add_seed(new SciFiSeed());  // a stale seed

  MapCppTrackerPRSeed mapper;
  mapper.process(data.get());
  // Were seeds appended instead of replaced, the first event would now hold two.
  mapper.process(data.get());

  EXPECT_EQ(ScifiEventOf(*data, 0)->seeds().size(), 1u);
  EXPECT_EQ(ScifiEventOf(*data, 1), nullptr);
  EXPECT_TRUE(ScifiEventOf(*data, 2)->seeds().empty());
}

class OtherEventTypes : public ::testing::TestWithParam<const char*> {};

// The type must match "physics_event" exactly: a capital letter, a trailing space, a shortened
// form and an empty text all fail to match.
TEST_P(OtherEventTypes, LeaveTheSpillUntouched) {
  EventSpec event;
  event.helical = {{1, 2, 3, 4, 5, 10, 1, -1}};
  std::unique_ptr<Data> data = MakeData(GetParam(), {event});
  SciFiSeed* stale = new SciFiSeed();
  ScifiEventOf(*data, 0)->add_seed(stale);
  StreamCapture out(std::cout);

  MapCppTrackerPRSeed().process(data.get());

  const std::vector<SciFiSeed*> seeds = ScifiEventOf(*data, 0)->seeds();
  ASSERT_EQ(seeds.size(), 1u);
  // The count alone proves nothing, since seeding the event's one track would also leave one seed.
  // The same pointer shows that the old seed was neither replaced nor rebuilt.
  EXPECT_EQ(seeds[0], stale);
  EXPECT_EQ(out.str(), "");
}

INSTANTIATE_TEST_SUITE_P(Table, OtherEventTypes,
                         ::testing::Values("Physics_event", "physics_event ", "physics", "",
                                           "start_of_run"));

TEST(Mapper, SpillWithoutReconEventsSaysSoOnStandardOutput) {
  Data data;
  // No recon event list is set, so the getter returns null. The mapper treats this as a message
  // and a normal return, unlike a missing spill, which throws.
  auto* spill = new KORA::Spill();
  spill->SetDaqEventType("physics_event");
  data.SetSpill(spill);
  StreamCapture out(std::cout);

  MapCppTrackerPRSeed().process(&data);

  EXPECT_EQ(out.str(), "No recon events found\n");
  EXPECT_EQ(data.GetSpill()->GetReconEvents(), nullptr);
}

TEST(Mapper, DataWithoutSpillIsRefusedWithAnException) {
  Data data;
  try {
    MapCppTrackerPRSeed().process(&data);
    FAIL() << "no exception";
  } catch (const KORA::Exceptions::Exception& exc) {
    EXPECT_STREQ(exc.what(), "Data holds no spill");
    EXPECT_EQ(exc.GetLocation(), "MapCppTrackerPRSeed::_process");
  }
}

/// A mapper whose straight-seed builder fails on its `fail_at`-th call.
class FailingMapper : public MapCppTrackerPRSeed {
 public:
  // The count starts at 1, and a value of 0 never fails, as the counter is raised before it is
  // compared.
  explicit FailingMapper(int fail_at) : _fail_at(fail_at) {}

 protected:
  // The mapper calls its builders virtually, so this override is reached from process(). Calls are
  // counted over the mapper's whole life, not for each event.
  SciFiSeed* _make_straight_seed(KORA::SciFiStraightPRTrack* track) const override {
    if (++_calls == _fail_at) {
      throw std::runtime_error("straight seed failed");
    }
    return MapCppTrackerPRSeed::_make_straight_seed(track);
  }

 private:
  int _fail_at;
  // Mutable because the builder is a const method.
  mutable int _calls = 0;
};

// The seeds built for the failing event before the failure are freed (the
// sanitizer build reports them otherwise); earlier events keep theirs.
TEST(Mapper, ThrowingBuilderFreesTheSeedsOfItsEventAndLeavesEarlierEventsSeeded) {
  EventSpec first;
  first.straight = {{1, 2, 3, 4, 5, 10, 1, 0}};
  EventSpec second;
  second.helical = {{1, 2, 3, 4, 5, 10, 1, -1}, {1, 2, 3, 4, 5, 10, 2, 1}};
  second.straight = {{1, 2, 3, 4, 5, 10, 1, 0}, {1, 2, 3, 4, 5, 10, 2, 0}};
  std::unique_ptr<Data> data = MakeData("physics_event", {first, second});
  // An old seed, to show that a failed event ends up empty rather than going back to what it held
  // before.
  ScifiEventOf(*data, 1)->add_seed(new SciFiSeed());

  // Only straight tracks count: the first event makes call 1 and the second makes calls 2 and 3.
  // At the failure two helical seeds and one straight seed of the second event are already built.
  FailingMapper mapper(3);  // the second straight track of the second event
  EXPECT_THROW(mapper.process(data.get()), std::runtime_error);

  EXPECT_EQ(ScifiEventOf(*data, 0)->seeds().size(), 1u);
  EXPECT_TRUE(ScifiEventOf(*data, 1)->seeds().empty());
}

TEST(Mapper, BirthMakesTheGlobalServicesOnlyWhenAbsent) {
  MapCppTrackerPRSeed mapper;
  // The global services are shared by the whole process and another test may have made them, so
  // this test deletes them only if they were absent at its start.
  const bool existed = KORA::Globals::HasInstance();
  mapper.birth("{}");
  EXPECT_TRUE(KORA::Globals::HasInstance());
  EXPECT_NO_THROW(mapper.birth("{\"verbose_level\": 0}"));  // left as they are
  EXPECT_NO_THROW(mapper.death());
  if (!existed) {
    KORA::GlobalsManager::DeleteGlobals();
  }
}

}  // namespace
