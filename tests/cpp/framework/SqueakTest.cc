// Squeak: which levels are shown, and where they go.
#include <gtest/gtest.h>

#include <iostream>
#include <sstream>

#include "framework/interfaces/Squeak.hh"

using KORA::Squeak;

namespace {

// Gives each of the five levels its own string stream, indexed by the level's number, so a test
// can tell which level wrote and where it arrived.
class SqueakTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Squeak::setDefaults();
    for (int level = Squeak::debug; level <= Squeak::fatal; ++level) {
      Squeak::setOutput(static_cast<Squeak::errorLevel>(level), _outputs[level]);
    }
  }
  // The streams are members of the fixture, so Squeak has to be turned away from them before they
  // are destroyed.
  void TearDown() override { Squeak::setDefaults(); }

  /// Writes the level's number at every level; returns what each received.
  std::string WriteEveryLevel() {
    std::string received;
    for (int level = Squeak::debug; level <= Squeak::fatal; ++level) {
      Squeak::mout(static_cast<Squeak::errorLevel>(level)) << level;
    }
    // Joins one piece per level, with "-" for a level that received nothing: at verbose level 2
    // the result is "--234".
    for (auto& output : _outputs) {
      received += output.str().empty() ? "-" : output.str();
      // Emptied so that the next call returns only its own output.
      output.str("");
    }
    return received;
  }

  std::ostringstream _outputs[5];
};

TEST_F(SqueakTest, ShowsLevelsAtOrAboveTheVerboseLevel) {
  EXPECT_EQ(Squeak::getVerboseLevel(), 1);
  EXPECT_EQ(WriteEveryLevel(), "-1234");
  // Indexed by the verbose level: each step up silences one more level from the left, and fatal is
  // still shown at 4.
  const char* expected[] = {"01234", "-1234", "--234", "---34", "----4"};
  for (int verbose = 0; verbose <= 4; ++verbose) {
    Squeak::setVerboseLevel(verbose);
    EXPECT_EQ(WriteEveryLevel(), expected[verbose]) << "verbose level " << verbose;
  }
}

TEST_F(SqueakTest, DroppedLevelsGoToAGoodStreamThatKeepsNothing) {
  std::ostream& dropped = Squeak::mout(Squeak::debug);
  dropped << "nothing to see" << 42 << std::endl;
  // Callers write without checking the level, so a dropped stream must accept text and std::endl
  // without going into a failed state.
  EXPECT_TRUE(dropped.good());
  EXPECT_NE(&dropped, &std::cerr);
  EXPECT_EQ(WriteEveryLevel(), "-1234");
}

TEST_F(SqueakTest, DefaultsSendShownLevelsToStandardError) {
  // Level 4 is set first so that setDefaults has something to undo, besides the outputs that SetUp
  // redirected.
  Squeak::setVerboseLevel(4);
  Squeak::setDefaults();
  EXPECT_EQ(Squeak::getVerboseLevel(), Squeak::kDefaultVerboseLevel);
  EXPECT_EQ(&Squeak::mout(Squeak::info), &std::cerr);
  EXPECT_EQ(&Squeak::mout(Squeak::fatal), &std::cerr);
  EXPECT_NE(&Squeak::mout(Squeak::debug), &std::cerr);
}

}  // namespace
