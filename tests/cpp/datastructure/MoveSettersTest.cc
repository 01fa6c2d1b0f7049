// The setters that take a document over (the direct reader hands each object
// its unknown members so), for every class that has one.
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <json/value.h>

#include "framework/interfaces/DataStructure/ReconEvent.hh"
#include "framework/interfaces/DataStructure/SciFiEvent.hh"
#include "framework/interfaces/DataStructure/SciFiHelicalPRTrack.hh"
#include "framework/interfaces/DataStructure/SciFiSeed.hh"
#include "framework/interfaces/DataStructure/SciFiSpacePoint.hh"
#include "framework/interfaces/DataStructure/Spill.hh"

namespace KORA {
namespace {

/// Moves a document into a new object and reads it back.
struct Setter {
  // Shown by SCOPED_TRACE, so a failure in the loop tells which setter it came from.
  std::string name;
  // Takes the document by rvalue reference, not by value, so the setter works on the caller's own
  // variable and the caller can see whether it was emptied.
  std::function<Json::Value(Json::Value&& document)> set_and_get;
};

// T is the class to create and Owner the one that declares the methods; they differ for tracks,
// where a helical track stands in for its base. The parameter type Json::Value&& selects the
// moving overload of the setter.
template <class T, class Owner>
Setter Make(const std::string& name, void (Owner::*set)(Json::Value&&),
            const Json::Value& (Owner::*get)() const) {
  return Setter{name, [set, get](Json::Value&& document) {
                  T object;
                  (object.*set)(std::move(document));
                  // The getter returns a reference into the local object, so the value is copied
                  // out before that object is destroyed.
                  return Json::Value((object.*get)());
                }};
}

std::vector<Setter> Setters() {
  return {
      Make<Spill>("Spill::SetErrors", &Spill::SetErrors, &Spill::GetErrors),
      Make<Spill>("Spill::SetUnknownMembers", &Spill::SetUnknownMembers, &Spill::GetUnknownMembers),
      Make<ReconEvent>("ReconEvent::SetUnknownMembers", &ReconEvent::SetUnknownMembers,
                       &ReconEvent::GetUnknownMembers),
      Make<SciFiEvent>("SciFiEvent::set_unknown_members", &SciFiEvent::set_unknown_members,
                       &SciFiEvent::unknown_members),
      Make<SciFiSpacePoint>("SciFiSpacePoint::set_unknown_members",
                            &SciFiSpacePoint::set_unknown_members, &SciFiSpacePoint::unknown_members),
      Make<SciFiHelicalPRTrack>("SciFiBasePRTrack::set_unknown_members",
                                &SciFiBasePRTrack::set_unknown_members,
                                &SciFiBasePRTrack::unknown_members),
      Make<SciFiSeed>("SciFiSeed::setUnknownMembers", &SciFiSeed::setUnknownMembers,
                      &SciFiSeed::getUnknownMembers),
  };
}

// Builds an equal document on each call, so a test can move one away and compare against a fresh
// one.
Json::Value Document() {
  Json::Value document(Json::objectValue);
  document["digits"]["tracker0"] = 27;
  document["note"] = "kept";
  return document;
}

TEST(MoveSetters, TakeTheDocumentOverAndLeaveItNull) {
  for (const Setter& setter : Setters()) {
    SCOPED_TRACE(setter.name);
    Json::Value document = Document();
    EXPECT_EQ(setter.set_and_get(std::move(document)), Document());
    // Null here shows that the document was moved out of the variable; a setter that copied would
    // leave it filled.
    EXPECT_TRUE(document.isNull());
  }
}

TEST(MoveSetters, ReplaceWhatWasSetBefore) {
  // A second set must not keep the first document, moved or copied.
  Spill spill;
  Json::Value first = Document();
  // An lvalue, so this takes the copying overload and `first` must still be whole at the end.
  spill.SetUnknownMembers(first);
  Json::Value second(Json::objectValue);
  second["other"] = 1;
  spill.SetUnknownMembers(std::move(second));
  Json::Value expected(Json::objectValue);
  expected["other"] = 1;
  // Compares the whole value, so a leftover "digits" or "note" from the first document would fail.
  EXPECT_EQ(spill.GetUnknownMembers(), expected);
  EXPECT_EQ(first, Document());
}

}  // namespace
}  // namespace KORA
