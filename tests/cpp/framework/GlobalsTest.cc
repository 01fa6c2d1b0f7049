// Globals and GlobalsManager: datacards accepted and refused.
#include <gtest/gtest.h>

#include <string>

#include "framework/api/Exception.hh"
#include "framework/interfaces/Globals.hh"
#include "framework/interfaces/GlobalsManager.hh"
#include "framework/interfaces/Squeak.hh"

using KORA::Globals;
using KORA::GlobalsManager;
using KORA::Squeak;

namespace {

// The Globals instance and the Squeak level are both process-wide, so state left by one test would
// change the next. The fixture clears them on both sides of a test.
class GlobalsTest : public ::testing::Test {
 protected:
  // Relies on DeleteGlobals having no effect when no instance exists, which is the usual case
  // here.
  void SetUp() override { GlobalsManager::DeleteGlobals(); }
  void TearDown() override {
    GlobalsManager::DeleteGlobals();
    // Runs after the deletion, so the next test starts from the default verbose level whatever
    // this one did to it.
    Squeak::setDefaults();
  }
};

TEST_F(GlobalsTest, AcceptsJsonObjects) {
  struct Case {
    const char* datacards;
    int verbose_level;
  };
  // Empty text counts as an empty object, and a missing verbose_level gives 1. Surrounding blanks,
  // unrelated members and a trailing comment do not get in the way.
  for (const Case& c : {Case{"", 1}, Case{"{}", 1}, Case{" {\"verbose_level\":0} ", 0},
                        Case{"{\"verbose_level\":4,\"geometry\":[1,2]}", 4},
                        Case{"{\"verbose_level\":2} // the run's cards", 2}}) {
    SCOPED_TRACE(c.datacards);
    // A second initialisation is refused, so each pass depends on the deletion at the end of the
    // pass before it.
    ASSERT_FALSE(Globals::HasInstance());
    GlobalsManager::InitialiseGlobals(c.datacards);
    ASSERT_TRUE(Globals::HasInstance());
    const Globals* globals = Globals::GetInstance();
    EXPECT_EQ(globals->GetVerboseLevel(), c.verbose_level);
    EXPECT_EQ(Squeak::getVerboseLevel(), c.verbose_level);
    EXPECT_TRUE(globals->GetConfigurationCards().isObject());
    GlobalsManager::DeleteGlobals();
    // Deleting the globals also puts the Squeak level back: after the case with level 4, the level
    // is the default again.
    EXPECT_EQ(Squeak::getVerboseLevel(), Squeak::kDefaultVerboseLevel);
  }
}

TEST_F(GlobalsTest, KeepsTheDatacards) {
  GlobalsManager::InitialiseGlobals("{\"geometry\":\"Stage6\",\"verbose_level\":3}");
  const Json::Value& cards = Globals::GetInstance()->GetConfigurationCards();
  EXPECT_EQ(cards.get("geometry", "").asString(), "Stage6");
  EXPECT_EQ(cards.size(), 2u);
}

TEST_F(GlobalsTest, RefusesWhatIsNotAJsonObjectOrHasABadSetting) {
  struct Case {
    const char* datacards;
    const char* message_start;
  };
  // Only the start of the message is listed, because parser details follow "Failed to parse JSON:
  // ". A single blank is refused here although empty text is accepted. The integers 5 and -1 sit
  // just outside the range 0 to 4, while 1.5, true and null have the wrong type.
  const Case cases[] = {
      {"[]", "Datacards are not a JSON object: they are an array"},
      {"3", "Datacards are not a JSON object: they are a number"},
      {"null", "Datacards are not a JSON object: they are null"},
      {"\"{}\"", "Datacards are not a JSON object: they are a string"},
      {"not json", "Datacards are not a JSON object: Failed to parse JSON: "},
      {"{} trailing", "Datacards are not a JSON object: Failed to parse JSON: "},
      {"{\"verbose_level\":1", "Datacards are not a JSON object: Failed to parse JSON: "},
      {" ", "Datacards are not a JSON object: Failed to parse JSON: "},
      {"{\"verbose_level\":\"x\"}",
       "Datacards: verbose_level must be an integer from 0 to 4, not \"x\""},
      {"{\"verbose_level\":5}", "Datacards: verbose_level must be an integer from 0 to 4, not 5"},
      {"{\"verbose_level\":-1}", "Datacards: verbose_level must be an integer from 0 to 4, not -1"},
      {"{\"verbose_level\":1.5}",
       "Datacards: verbose_level must be an integer from 0 to 4, not 1.5"},
      {"{\"verbose_level\":true}",
       "Datacards: verbose_level must be an integer from 0 to 4, not true"},
      {"{\"verbose_level\":null}",
       "Datacards: verbose_level must be an integer from 0 to 4, not null"},
      {"{\"verbose_level\":99999999999}",
       "Datacards: verbose_level must be an integer from 0 to 4, not 99999999999"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.datacards);
    try {
      GlobalsManager::InitialiseGlobals(c.datacards);
      ADD_FAILURE() << "accepted";
    } catch (const KORA::Exceptions::Exception& exc) {
      // rfind with position 0 can match only at the start of the text, so a result of 0 means that
      // the message begins with message_start.
      EXPECT_EQ(std::string(exc.what()).rfind(c.message_start, 0), 0u) << exc.what();
      EXPECT_EQ(exc.GetLocation(), "GlobalsManager::InitialiseGlobals");
    }
    // A refusal must come before any state changes: no instance is left behind and the Squeak
    // level is untouched. The next case relies on this, since nothing deletes the globals inside
    // the loop.
    EXPECT_FALSE(Globals::HasInstance());
    EXPECT_EQ(Squeak::getVerboseLevel(), Squeak::kDefaultVerboseLevel);
  }
}

TEST_F(GlobalsTest, RefusesASecondInitialisationAndKeepsTheFirst) {
  GlobalsManager::InitialiseGlobals("{\"verbose_level\":3}");
  const Globals* first = Globals::GetInstance();
  try {
    GlobalsManager::InitialiseGlobals("{}");
    FAIL() << "accepted";
  } catch (const KORA::Exceptions::Exception& exc) {
    EXPECT_STREQ(exc.what(), "The global services are already initialised");
  }
  // The refused "{}" would have given level 1. The same pointer and level 3 in both places show
  // that the first instance was neither replaced nor reconfigured.
  EXPECT_EQ(Globals::GetInstance(), first);
  EXPECT_EQ(Globals::GetInstance()->GetVerboseLevel(), 3);
  EXPECT_EQ(Squeak::getVerboseLevel(), 3);

  GlobalsManager::DeleteGlobals();
  EXPECT_FALSE(Globals::HasInstance());
  // With no instance, GetInstance throws rather than returning null, so callers that are unsure
  // must ask HasInstance first.
  EXPECT_THROW(Globals::GetInstance(), KORA::Exceptions::Exception);
  GlobalsManager::DeleteGlobals();  // nothing to delete: no effect
  // Deletion is not final: a new initialisation is accepted afterwards, even after a redundant
  // delete.
  GlobalsManager::InitialiseGlobals("");
  EXPECT_TRUE(Globals::HasInstance());
}

}  // namespace
