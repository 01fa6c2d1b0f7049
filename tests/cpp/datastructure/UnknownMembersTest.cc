// An unknown member may not take the name of a member its object knows: the
// writers would write it where the known member goes, and the readers would
// read it back as that member, or refuse it.
#include <functional>
#include <string>
#include <utility>

#include <gtest/gtest.h>
#include <json/value.h>

#include "framework/api/Exception.hh"
#include "framework/interfaces/DataStructure/ReconEvent.hh"
#include "framework/interfaces/DataStructure/SciFiEvent.hh"
#include "framework/interfaces/DataStructure/SciFiHelicalPRTrack.hh"
#include "framework/interfaces/DataStructure/SciFiSeed.hh"
#include "framework/interfaces/DataStructure/SciFiSpacePoint.hh"
#include "framework/interfaces/DataStructure/SciFiStraightPRTrack.hh"
#include "framework/interfaces/DataStructure/Spill.hh"
#include "framework/interfaces/JsonWrapper.hh"

namespace KORA {
namespace {

/// How the members are handed to the setter.
enum class Form { kCopied, kMoved, kAsText };

/// Sets `members` as the unknown members of `object` in `form`.
template <class Owner>
struct Setters {
  void (Owner::*copied)(const Json::Value&);
  void (Owner::*moved)(Json::Value&&);
  void (Owner::*as_text)(WrittenMembers&&);
  const Json::Value& (Owner::*get)() const;
};

/// Runs `check(set, get)` on a new T, where `set(form, members)` sets its
/// unknown members and `get()` reads them back.
using Check = std::function<void(const std::function<void(Form, Json::Value&)>&,
                                 const std::function<Json::Value()>&)>;

struct Case {
  const char* name;
  const char* member;    // the known name given as an unknown member
  const char* message;   // the refusal's message
  const char* location;  // and its location: the setter
  std::function<void(const Check&)> on_new_object;
};

void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

template <class T, class Owner>
std::function<void(const Check&)> On(Setters<Owner> setters) {
  return [setters](const Check& check) {
    T object;
    check(
        [&](Form form, Json::Value& members) {
          switch (form) {
            case Form::kCopied:
              (object.*setters.copied)(members);
              break;
            case Form::kMoved:
              (object.*setters.moved)(std::move(members));
              break;
            case Form::kAsText: {
              WrittenMembers written;
              for (const std::string& name : members.getMemberNames()) {
                written.Add(name, JsonWrapper::JsonToString(*members.find(name.data(), name.data() + name.size())));
              }
              (object.*setters.as_text)(std::move(written));
              break;
            }
          }
        },
        [&] { return Json::Value((object.*setters.get)()); });
  };
}

const Setters<Spill> kSpill{&Spill::SetUnknownMembers, &Spill::SetUnknownMembers, &Spill::SetUnknownMembers,
                            &Spill::GetUnknownMembers};
const Setters<ReconEvent> kReconEvent{&ReconEvent::SetUnknownMembers, &ReconEvent::SetUnknownMembers,
                                      &ReconEvent::SetUnknownMembers, &ReconEvent::GetUnknownMembers};
const Setters<SciFiEvent> kSciFiEvent{&SciFiEvent::set_unknown_members, &SciFiEvent::set_unknown_members,
                                      &SciFiEvent::set_unknown_members, &SciFiEvent::unknown_members};
const Setters<SciFiSpacePoint> kSpacePoint{&SciFiSpacePoint::set_unknown_members,
                                           &SciFiSpacePoint::set_unknown_members,
                                           &SciFiSpacePoint::set_unknown_members,
                                           &SciFiSpacePoint::unknown_members};
const Setters<SciFiBasePRTrack> kTrack{&SciFiBasePRTrack::set_unknown_members,
                                       &SciFiBasePRTrack::set_unknown_members,
                                       &SciFiBasePRTrack::set_unknown_members,
                                       &SciFiBasePRTrack::unknown_members};
const Setters<SciFiSeed> kSeed{&SciFiSeed::setUnknownMembers, &SciFiSeed::setUnknownMembers,
                               &SciFiSeed::setUnknownMembers, &SciFiSeed::getUnknownMembers};

class KnownName : public ::testing::TestWithParam<Case> {};

Json::Value Members(std::initializer_list<std::pair<const char*, Json::Value>> members) {
  Json::Value object(Json::objectValue);
  for (const auto& [name, value] : members) object[name] = value;
  return object;
}

// Refused in every form, naming the member; the object keeps what it held,
// and members handed over are not taken.
TEST_P(KnownName, IsRefusedAsAnUnknownMember) {
  const Case& c = GetParam();
  c.on_new_object([&c](const auto& set, const auto& get) {
    Json::Value kept = Members({{"kept", 1}});
    set(Form::kCopied, kept);
    for (const Form form : {Form::kCopied, Form::kMoved, Form::kAsText}) {
      SCOPED_TRACE(static_cast<int>(form));
      const Json::Value given = Members({{"note", "fine"}, {c.member, "not a number"}});
      Json::Value members = given;
      try {
        set(form, members);
        ADD_FAILURE() << "accepted";
      } catch (const Exceptions::Exception& exc) {
        EXPECT_STREQ(exc.what(), c.message);
        EXPECT_EQ(exc.GetLocation(), c.location);
      }
      EXPECT_EQ(members, given);
      EXPECT_EQ(get(), Members({{"kept", 1}}));
    }
  });
}

#define REFUSED(kind) ": a known member of a " kind "; an unknown member may not take its name"
const Case kKnownNames[] = {
    {"spill_run_number", "run_number", "run_number" REFUSED("spill"), "Spill::SetUnknownMembers",
     On<Spill>(kSpill)},
    {"spill_errors", "errors", "errors" REFUSED("spill"), "Spill::SetUnknownMembers", On<Spill>(kSpill)},
    {"recon_event_scifi_event", "scifi_event", "scifi_event" REFUSED("recon event"),
     "ReconEvent::SetUnknownMembers", On<ReconEvent>(kReconEvent)},
    {"scifi_event_seeds", "seeds", "seeds" REFUSED("SciFi event"), "SciFiEvent::set_unknown_members",
     On<SciFiEvent>(kSciFiEvent)},
    {"space_point_npe", "npe", "npe" REFUSED("space point"), "SciFiSpacePoint::set_unknown_members",
     On<SciFiSpacePoint>(kSpacePoint)},
    {"helical_track_charge", "charge", "charge" REFUSED("helical track"),
     "SciFiBasePRTrack::set_unknown_members", On<SciFiHelicalPRTrack>(kTrack)},
    {"straight_track_spacepoints", "spacepoints", "spacepoints" REFUSED("straight track"),
     "SciFiBasePRTrack::set_unknown_members", On<SciFiStraightPRTrack>(kTrack)},
    {"seed_pr_track", "pr_track", "pr_track" REFUSED("seed"), "SciFiSeed::setUnknownMembers",
     On<SciFiSeed>(kSeed)},
};
#undef REFUSED

INSTANTIATE_TEST_SUITE_P(Classes, KnownName, ::testing::ValuesIn(kKnownNames),
                         [](const auto& info) { return std::string(info.param.name); });

// A straight track knows no charge: its `charge` is an unknown member like any other.
TEST(UnknownMembers, AStraightTracksChargeIsUnknown) {
  On<SciFiStraightPRTrack>(kTrack)([](const auto& set, const auto& get) {
    for (const Form form : {Form::kCopied, Form::kMoved, Form::kAsText}) {
      Json::Value members = Members({{"charge", -1}});
      EXPECT_NO_THROW(set(form, members));
      EXPECT_EQ(get(), Members({{"charge", -1}}));
    }
  });
}

}  // namespace
}  // namespace KORA
