// Ownership and deep copies of the event data classes.

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "TClassTable.h"
#include "TRef.h"
#include "framework/interfaces/DataStructure/Data.hh"
#include "framework/interfaces/DataStructure/ImageData.hh"
#include "framework/interfaces/DataStructure/JobFooterData.hh"
#include "framework/interfaces/DataStructure/JobHeaderData.hh"
#include "framework/interfaces/DataStructure/RunFooterData.hh"
#include "framework/interfaces/DataStructure/RunHeaderData.hh"

namespace KORA {
namespace {

// Builds the list at its full size first, so each object keeps its place in `objects` and a null
// entry still takes up a slot: {point, nullptr} gives GetSize() 2 with slot 1 empty. The list only
// refers to the objects; whoever holds them must keep them alive.
TRefArray References(const std::vector<TObject*>& objects) {
  TRefArray references(static_cast<Int_t>(objects.size()));
  for (size_t slot = 0; slot < objects.size(); ++slot) {
    references.AddAt(objects[slot], static_cast<Int_t>(slot));
  }
  return references;
}

/// A SciFi event with two space points, a helical track on both, a straight
/// track on the second, and a seed for each track.
SciFiEvent* MakeSciFiEvent(int tracker) {
  // The event is held by a unique_ptr while it is filled and released to the caller at the end.
  // The add calls hand over the raw pointers, so nothing here deletes the parts.
  auto event = std::make_unique<SciFiEvent>();
  auto* first = new SciFiSpacePoint();
  first->set_tracker(tracker);
  first->set_npe(3.5);
  auto* second = new SciFiSpacePoint();
  // Only the second point gets a position and only the first a tracker and npe;
  // CopiesCarryEveryMemberAndTheUnknownOnes relies on the first having no position.
  second->set_position(ThreeVector(1.0, 2.0, 3.0));
  event->add_spacepoint(first);
  event->add_spacepoint(second);

  auto* helical = new SciFiHelicalPRTrack();
  helical->set_tracker(tracker);
  helical->set_charge(-1);
  helical->set_momentum(ThreeVector(4.0, 5.0, 10.0));
  helical->set_spacepoints_pointers(References({first, second}));
  auto* straight = new SciFiStraightPRTrack();
  straight->set_spacepoints_pointers(References({second}));
  event->add_helical_track(helical);
  event->add_straight_track(straight);

  // Seeds follow the order of this list, so seed 0 leads to the helical track and seed 1 to the
  // straight one. Tests index the seeds by that order.
  for (SciFiBasePRTrack* track : std::vector<SciFiBasePRTrack*>{helical, straight}) {
    auto* seed = new SciFiSeed();
    seed->setTrackerNumber(tracker);
    seed->setStateVector(TMatrixD(4, 1));
    seed->setCovariance(TMatrixD(4, 4));
    seed->setSourceTrack(track);
    event->add_seed(seed);
  }
  return event.release();
}

/// A spill of two recon events; the second event's straight track and an
/// extra seed refer to objects of the first event.
Spill* MakeSpill() {
  auto spill = std::make_unique<Spill>();
  spill->SetDaqEventType("physics_event");
  spill->SetRunNumber(11);
  spill->SetReconEvents(new std::vector<ReconEvent*>());
  for (int number = 0; number < 2; ++number) {
    auto* event = new ReconEvent();
    event->SetPartEventNumber(number);
    // The list stores plain pointers, so the event can be added first and filled afterwards
    // through the same pointer.
    spill->GetReconEvents()->push_back(event);
    event->SetSciFiEvent(MakeSciFiEvent(number));
  }
  SciFiEvent* first = spill->GetReconEvents()->at(0)->GetSciFiEvent();
  SciFiEvent* second = spill->GetReconEvents()->at(1)->GetSciFiEvent();
  // Replaces the reference to the second event's own point 1 with a one-slot list that leads to
  // point 0 of the first event.
  second->straight_tracks().at(0)->set_spacepoints_pointers(References({first->spacepoints().at(0)}));
  auto* across = new SciFiSeed();
  across->setSourceTrack(first->helical_tracks().at(0));
  // Added after the two seeds from MakeSciFiEvent, so it is seed 2 of the second event.
  second->add_seed(across);
  return spill.release();
}

/// Every object of a spill that a reference may lead to.
std::vector<TObject*> ObjectsOf(const Spill& spill) {
  // The position in this list identifies an object when a spill is compared with its copy, so the
  // order must depend on the structure alone. For MakeSpill the first event fills 0 to 5 (two
  // points, helical, straight, two seeds) and the second 6 to 12, its extra seed last. The event
  // list and each SciFi event must not be null.
  std::vector<TObject*> objects;
  for (const ReconEvent* event : *spill.GetReconEvents()) {
    const SciFiEvent* scifi = event->GetSciFiEvent();
    for (auto* object : scifi->spacepoints()) objects.push_back(object);
    for (auto* object : scifi->helical_tracks()) objects.push_back(object);
    for (auto* object : scifi->straight_tracks()) objects.push_back(object);
    for (auto* object : scifi->seeds()) objects.push_back(object);
  }
  return objects;
}

/// Expects `copy` to have the shape of `original`, each of its references
/// leading to the object at the same place in the copy.
void ExpectCopyRefersToItself(const Spill& original, const Spill& copy) {
  // A failed ASSERT returns from this helper only; the calling test carries on. The checks on the
  // list and its size come first because ObjectsOf dereferences the list and the loops below pair
  // objects by index.
  ASSERT_NE(copy.GetReconEvents(), nullptr);
  ASSERT_EQ(copy.GetReconEvents()->size(), original.GetReconEvents()->size());
  const std::vector<TObject*> originals = ObjectsOf(original);
  const std::vector<TObject*> copies = ObjectsOf(copy);
  ASSERT_EQ(copies.size(), originals.size());
  // Maps an object of the original to its counterpart by position. With MakeSpill, the second
  // event's straight track (index 9) refers to originals[0], so the copied track must refer to
  // copies[0]. Null is not in the list and maps to null, which is what an empty slot should
  // compare equal to.
  auto copy_of = [&](TObject* object) -> TObject* {
    for (size_t index = 0; index < originals.size(); ++index) {
      if (originals[index] == object) return copies[index];
    }
    return nullptr;
  };
  for (size_t index = 0; index < originals.size(); ++index) {
    // A shared pointer would make the reference checks below pass without any copying, so each
    // object must first be a different one.
    EXPECT_NE(copies[index], originals[index]);
    // The base class cast picks out helical and straight tracks alike; points and seeds give null
    // and skip the block.
    if (auto* track = dynamic_cast<SciFiBasePRTrack*>(originals[index])) {
      const TRefArray& from = *track->get_spacepoints_pointers();
      const TRefArray& to =
          *dynamic_cast<SciFiBasePRTrack*>(copies[index])->get_spacepoints_pointers();
      // Equal sizes keep the slot loop within both lists and also catch a trailing empty slot that
      // was dropped.
      ASSERT_EQ(to.GetSize(), from.GetSize());
      for (Int_t slot = 0; slot < from.GetSize(); ++slot) {
        EXPECT_EQ(to.At(slot), copy_of(from.At(slot))) << "track " << index << " slot " << slot;
      }
    }
    if (auto* seed = dynamic_cast<SciFiSeed*>(originals[index])) {
      EXPECT_EQ(dynamic_cast<SciFiSeed*>(copies[index])->getSourceTrack(),
                copy_of(seed->getSourceTrack()))
          << "seed " << index;
    }
  }
}

TEST(DeepCopy, SpillCopyRefersIntoTheCopyAcrossEvents) {
  std::unique_ptr<Spill> original(MakeSpill());
  auto copy = std::make_unique<Spill>(*original);
  ExpectCopyRefersToItself(*original, *copy);
  EXPECT_EQ(copy->GetRunNumber(), 11);
  EXPECT_EQ(copy->GetReconEvents()->at(1)->GetPartEventNumber(), 1);

  // The copy stands alone once the original is gone.
  original.reset();
  SciFiEvent* second = copy->GetReconEvents()->at(1)->GetSciFiEvent();
  // Seed 2 of the second event is the extra one, whose track lives in the first event. With the
  // original destroyed, a reference still leading there could not give the copy's track.
  EXPECT_EQ(second->seeds().at(2)->getSourceTrack(),
            copy->GetReconEvents()->at(0)->GetSciFiEvent()->helical_tracks().at(0));
}

// Covers the copy constructor and the assignment operator, each compared with the same original,
// which must still be whole after both.
TEST(DeepCopy, DataCopyAndAssignmentAreDeep) {
  Data original;
  original.SetSpill(MakeSpill());
  const Data copy(original);
  ExpectCopyRefersToItself(*original.GetSpill(), *copy.GetSpill());

  Data assigned;
  // The target already holds a spill, so the assignment has to replace one rather than fill an
  // empty holder.
  assigned.SetSpill(new Spill());
  assigned = original;
  ExpectCopyRefersToItself(*original.GetSpill(), *assigned.GetSpill());

  EXPECT_EQ(Data(Data()).GetSpill(), nullptr);
}

TEST(DeepCopy, SciFiEventCopyKeepsReferencesToObjectsOutsideIt) {
  std::unique_ptr<Spill> spill(MakeSpill());
  // The second event is the one with references both into itself and into its neighbour. The spill
  // stays alive through the test because the copy goes on referring to the first event.
  const SciFiEvent& second = *spill->GetReconEvents()->at(1)->GetSciFiEvent();
  const SciFiEvent copy(second);
  // Inside the event: the copy's seeds and tracks refer to the copy's objects.
  EXPECT_EQ(copy.seeds().at(0)->getSourceTrack(), copy.helical_tracks().at(0));
  // The helical track lists both points, so slot 1 must lead to the copy's point 1.
  EXPECT_EQ(copy.helical_tracks().at(0)->get_spacepoints_pointers()->At(1), copy.spacepoints().at(1));
  // Shows that the copy has a track of its own, so the checks above cannot pass on shared objects.
  EXPECT_NE(copy.helical_tracks().at(0), second.helical_tracks().at(0));
  // Outside it: the references still lead to the first event's objects.
  const SciFiEvent& first = *spill->GetReconEvents()->at(0)->GetSciFiEvent();
  EXPECT_EQ(copy.seeds().at(2)->getSourceTrack(), first.helical_tracks().at(0));
  EXPECT_EQ(copy.straight_tracks().at(0)->get_spacepoints_pointers()->At(0), first.spacepoints().at(0));
}

/// An object of unknown members with one entry, `name`: `value`.
Json::Value Unknown(const char* name, int value) {
  Json::Value members(Json::objectValue);
  members[name] = value;
  return members;
}

// Each holder gets a different name and number, so a value copied to the wrong object would show
// up. Objects left without unknown members are checked as well: theirs must stay null.
TEST(DeepCopy, CopiesCarryEveryMemberAndTheUnknownOnes) {
  std::unique_ptr<Spill> spill(MakeSpill());
  spill->SetUnknownMembers(Unknown("daq", 1));
  ReconEvent& event = *spill->GetReconEvents()->at(0);
  event.SetUnknownMembers(Unknown("tof", 2));
  SciFiEvent& scifi = *event.GetSciFiEvent();
  scifi.set_unknown_members(Unknown("digits", 3));
  // A flag kept beside the seed list itself, so it has to be carried over separately.
  scifi.set_has_list(SciFiEvent::kSeeds, true);
  scifi.spacepoints().at(0)->set_unknown_members(Unknown("time", 4));
  scifi.spacepoints().at(0)->set_station(5);
  SciFiHelicalPRTrack& helical = *scifi.helical_tracks().at(0);
  helical.set_unknown_members(Unknown("chi2", 5));
  helical.set_position(ThreeVector(7.0, 8.0, 9.0));
  SciFiSeed& seed = *scifi.seeds().at(0);
  seed.setUnknownMembers(Unknown("quality", 6));
  seed.setAlgorithmFlag(2);
  TMatrixD state(4, 1);
  // One nonzero element makes the state differ from the 4 by 1 zero matrix that MakeSciFiEvent
  // stored.
  state(2, 0) = 1.5;
  seed.setStateVector(state);

  const Spill copy(*spill);
  EXPECT_EQ(copy.GetUnknownMembers(), Unknown("daq", 1));
  const ReconEvent& event_copy = *copy.GetReconEvents()->at(0);
  EXPECT_EQ(event_copy.GetUnknownMembers(), Unknown("tof", 2));
  const SciFiEvent& scifi_copy = *event_copy.GetSciFiEvent();
  EXPECT_EQ(scifi_copy.unknown_members(), Unknown("digits", 3));
  EXPECT_TRUE(scifi_copy.has_list(SciFiEvent::kSeeds));
  const SciFiSpacePoint& point = *scifi_copy.spacepoints().at(0);
  EXPECT_EQ(point.unknown_members(), Unknown("time", 4));
  EXPECT_EQ(point.station(), 5);
  // Event 0 was built with its own number as the tracker, hence 0 here.
  EXPECT_EQ(point.tracker(), 0);
  EXPECT_DOUBLE_EQ(point.npe(), 3.5);
  // No position was ever set on this point, and the copy must keep that distinct from a position
  // that was set.
  EXPECT_FALSE(point.has_position());
  EXPECT_TRUE(scifi_copy.spacepoints().at(1)->unknown_members().isNull());
  EXPECT_DOUBLE_EQ(scifi_copy.spacepoints().at(1)->position().Z(), 3.0);
  const SciFiHelicalPRTrack& track = *scifi_copy.helical_tracks().at(0);
  EXPECT_EQ(track.unknown_members(), Unknown("chi2", 5));
  EXPECT_DOUBLE_EQ(track.position().X(), 7.0);
  EXPECT_DOUBLE_EQ(track.momentum().Z(), 10.0);
  EXPECT_EQ(track.charge(), -1);
  // Nothing here sets this directly; the track was only given its points through
  // set_spacepoints_pointers.
  EXPECT_TRUE(track.has_spacepoints_list());
  EXPECT_TRUE(scifi_copy.straight_tracks().at(0)->unknown_members().isNull());
  const SciFiSeed& seed_copy = *scifi_copy.seeds().at(0);
  EXPECT_EQ(seed_copy.getUnknownMembers(), Unknown("quality", 6));
  EXPECT_EQ(seed_copy.getAlgorithmFlag(), 2);
  EXPECT_EQ(seed_copy.getStateVector(), state);
  EXPECT_EQ(seed_copy.getCovariance(), TMatrixD(4, 4));
  EXPECT_TRUE(scifi_copy.seeds().at(1)->getUnknownMembers().isNull());
}

TEST(DeepCopy, LargeSpillCopyRefersToItself) {
  // More objects than a copy keeps track of without the heap, spread over
  // several events that refer into each other.
  auto spill = std::make_unique<Spill>();
  spill->SetReconEvents(new std::vector<ReconEvent*>());
  // Each event holds 40 points, 8 tracks and 8 seeds, 56 objects; six events and the two objects
  // added at the end make 338.
  for (int number = 0; number < 6; ++number) {
    auto* event = new ReconEvent();
    spill->GetReconEvents()->push_back(event);
    auto* scifi = new SciFiEvent();
    event->SetSciFiEvent(scifi);
    std::vector<TObject*> points;
    for (int point = 0; point < 40; ++point) {
      auto* spacepoint = new SciFiSpacePoint();
      spacepoint->set_station(point);
      scifi->add_spacepoint(spacepoint);
      points.push_back(spacepoint);
    }
    // `first` runs 0, 5, up to 35, giving eight tracks of five neighbouring points with no point
    // shared.
    for (int first = 0; first + 5 <= 40; first += 5) {
      auto* track = new SciFiHelicalPRTrack();
      track->set_spacepoints_pointers(References(
          std::vector<TObject*>(points.begin() + first, points.begin() + first + 5)));
      scifi->add_helical_track(track);
      auto* seed = new SciFiSeed();
      seed->setSourceTrack(track);
      scifi->add_seed(seed);
    }
  }
  // The last event's straight track and seed lead into the first event.
  SciFiEvent* first = spill->GetReconEvents()->front()->GetSciFiEvent();
  SciFiEvent* last = spill->GetReconEvents()->back()->GetSciFiEvent();
  auto* straight = new SciFiStraightPRTrack();
  // The null in slot 1 checks that an empty slot survives the copy in its place.
  straight->set_spacepoints_pointers(References({first->spacepoints().at(3), nullptr}));
  last->add_straight_track(straight);
  auto* across = new SciFiSeed();
  // Track 7 is the last helical track of the first event, covering points 35 to 39.
  across->setSourceTrack(first->helical_tracks().at(7));
  last->add_seed(across);

  const Spill copy(*spill);
  ExpectCopyRefersToItself(*spill, copy);
  // Stated on its own because copy_of also gives null for an object it does not find.
  EXPECT_EQ(copy.GetReconEvents()->back()->GetSciFiEvent()->straight_tracks().at(0)
                ->get_spacepoints_pointers()->At(1),
            nullptr);
}

TEST(Ownership, ClearAndReplaceSeeds) {
  std::unique_ptr<SciFiEvent> event(MakeSciFiEvent(0));
  // A TRef reads null once its object is destroyed, so the test can ask whether the seed was freed
  // without touching a dangling pointer.
  const TRef old_seed = event->seeds().at(0);
  event->clear_seeds();
  EXPECT_TRUE(event->seeds().empty());
  EXPECT_EQ(old_seed.GetObject(), nullptr);  // freed

  std::vector<SciFiSeed*> seeds = {new SciFiSeed(), new SciFiSeed()};
  event->replace_seeds(seeds);
  // Compares pointers, so the event must hold these very seeds in this order, not copies.
  EXPECT_EQ(event->seeds(), seeds);
  const TRef kept = seeds.at(1);
  event->replace_seeds({});  // frees nothing: the caller still has to free these
  EXPECT_NE(kept.GetObject(), nullptr);
  // The event let go of the seeds without deleting them, so they are freed here exactly once.
  for (SciFiSeed* seed : seeds) {
    delete seed;
  }
}

TEST(Ownership, SettersFreeWhatTheyReplace) {
  // Each owner, given a new part, frees the old one with everything in it.
  Data data;
  data.SetSpill(MakeSpill());
  // This reference is valid only until data.SetSpill below frees the spill, so it must not be used
  // after that.
  Spill& spill = *data.GetSpill();
  // One TRef is pointed in turn at a track deep inside the part about to be replaced; it reads
  // null only if the whole chain down to the track was freed.
  TRef track = spill.GetReconEvents()->at(0)->GetSciFiEvent()->helical_tracks().at(0);

  spill.GetReconEvents()->at(0)->SetSciFiEvent(MakeSciFiEvent(5));
  EXPECT_EQ(track.GetObject(), nullptr);

  track = spill.GetReconEvents()->at(1)->GetSciFiEvent()->helical_tracks().at(0);
  // Replacing the list must free the events in it too, not just the vector.
  spill.SetReconEvents(new std::vector<ReconEvent*>());
  EXPECT_EQ(track.GetObject(), nullptr);

  spill.GetReconEvents()->push_back(new ReconEvent());
  spill.GetReconEvents()->at(0)->SetSciFiEvent(MakeSciFiEvent(1));
  track = spill.GetReconEvents()->at(0)->GetSciFiEvent()->straight_tracks().at(0);
  data.SetSpill(new Spill());
  EXPECT_EQ(track.GetObject(), nullptr);
}

// A seed refers to its track without owning it: the track is destroyed first and the seed must
// then read null instead of a stale pointer.
TEST(References, ASeedsTRefToADestroyedTrackReadsNull) {
  SciFiSeed seed;
  EXPECT_EQ(seed.getSourceTrack(), nullptr);
  auto track = std::make_unique<SciFiStraightPRTrack>();
  seed.setSourceTrack(track.get());
  EXPECT_EQ(seed.getSourceTrack(), track.get());
  EXPECT_EQ(seed.getPRTrackTRef().GetObject(), track.get());
  track.reset();
  EXPECT_EQ(seed.getSourceTrack(), nullptr);
}

TEST(Registry, TheContainersAreRegisteredUnderTheirQualifiedNames) {
  for (const char* name : {"KORA::Data", "KORA::Spill", "KORA::JobHeaderData", "KORA::JobFooterData",
                           "KORA::RunHeaderData", "KORA::RunFooterData", "KORA::ImageData"}) {
    // The lookup must succeed before the entry is used, hence the ASSERT. Each object goes back
    // through the same entry's destroy, as create gives an untyped pointer.
    const TClassTable::Entry* entry = TClassTable::GetEntry(name);
    ASSERT_NE(entry, nullptr) << name;
    entry->destroy(entry->create());
  }
  // create returns the object without its type, so the cast must name exactly the registered class
  // before delete can run the right destructor.
  const auto* created = static_cast<Data*>(TClassTable::GetEntry("KORA::Data")->create());
  EXPECT_EQ(created->GetSpill(), nullptr);
  delete created;
}

TEST(Containers, CopiesCarryThePayload) {
  JobHeaderData header;
  header.SetStartTime("2024-05-01T10:00:00");
  RunFooterData footer;
  footer.SetRunNumber(9);
  ImageData images;
  images.AddImageName("tracker0.png");
  auto header_copy = std::make_unique<JobHeaderData>(header);
  auto footer_copy = std::make_unique<RunFooterData>(footer);
  auto images_copy = std::make_unique<ImageData>(images);
  // Added after the copy was made, so the copy must still list one name; a shared list would show
  // two.
  images.AddImageName("tracker1.png");
  EXPECT_EQ(header_copy->GetStartTime(), "2024-05-01T10:00:00");
  EXPECT_EQ(footer_copy->GetRunNumber(), 9);
  EXPECT_EQ(images_copy->GetImageNames(), std::vector<std::string>{"tracker0.png"});
}

}  // namespace
}  // namespace KORA
