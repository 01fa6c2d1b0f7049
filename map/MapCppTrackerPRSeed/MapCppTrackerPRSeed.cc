/*
 * Builds track-fit starting points from pattern-recognition tracks, spill by spill. For a physics
 * spill, `_process` walks the recon events and, for each one with a SciFi event, empties the seed
 * list, has the two builders make one seed per track and hands the finished list to the event in a
 * single call. Both builders turn a track's position and momentum into a column state vector and
 * pass it, with a diagonal covariance, to a shared helper that fills the seed. The mapper keeps no
 * state of its own between spills.
 */
#include "map/MapCppTrackerPRSeed/MapCppTrackerPRSeed.hh"  // first: it includes Python.h

#include <cstdint>
#include <iostream>
#include <memory>
#include <vector>

#include "TMatrixD.h"
#include "framework/api/Exception.hh"
#include "framework/interfaces/DataStructure/ReconEvent.hh"
#include "framework/interfaces/DataStructure/SciFiEvent.hh"
#include "framework/interfaces/DataStructure/Spill.hh"
#include "framework/interfaces/DataStructure/ThreeVector.hh"
#include "framework/interfaces/Globals.hh"
#include "framework/interfaces/GlobalsManager.hh"

namespace KORA {
namespace {

/// A `size` × `size` matrix, zero but for `diagonal` on its diagonal.
TMatrixD DiagonalMatrix(int size, const double* diagonal) {
  TMatrixD matrix(size, size);  // made with every element 0
  // Reads `size` values from `diagonal`, so the caller's array must hold at least that many.
  for (int index = 0; index < size; ++index) {
    matrix(index, index) = diagonal[index];
  }
  return matrix;
}

/// A new seed, owned by the caller, with the given contents.
SciFiSeed* NewSeed(int tracker, const TMatrixD& state, const TMatrixD& covariance,
                   TObject* track, int algorithm) {
  // Held by a smart pointer while the setters run, so that one that throws does not leak the seed.
  auto seed = std::make_unique<SciFiSeed>();
  seed->setTrackerNumber(tracker);
  seed->setStateVector(state);
  seed->setCovariance(covariance);
  seed->setSourceTrack(track);
  seed->setAlgorithmFlag(algorithm);
  return seed.release();
}

}  // namespace

MapCppTrackerPRSeed::MapCppTrackerPRSeed() : MapBase<Data>("MapCppTrackerPRSeed") {}

MapCppTrackerPRSeed::~MapCppTrackerPRSeed() = default;

void MapCppTrackerPRSeed::_birth(const std::string& datacards) {
  // Globals that already exist are kept, and `datacards` is then ignored.
  if (!Globals::HasInstance()) {
    GlobalsManager::InitialiseGlobals(datacards);
  }
}

void MapCppTrackerPRSeed::_death() {}

void MapCppTrackerPRSeed::_process(Data* data) const {
  Spill* spill = data->GetSpill();
  if (spill == nullptr) {
    throw Exceptions::Exception(Exceptions::recoverable, "Data holds no spill",
                                "MapCppTrackerPRSeed::_process");
  }
  if (spill->GetDaqEventType() != "physics_event") {
    return;
  }
  if (spill->GetReconEvents() == nullptr) {
    std::cout << "No recon events found\n";
    return;
  }
  for (std::uint32_t i = 0; i < spill->GetReconEvents()->size(); ++i) {
    SciFiEvent* event = (*spill->GetReconEvents())[i]->GetSciFiEvent();
    if (event == nullptr) {
      continue;
    }
    // Emptied before building, so that a failed build leaves no seeds from an earlier pass behind.
    event->clear_seeds();
    const std::vector<SciFiHelicalPRTrack*> helical = event->helical_tracks();
    const std::vector<SciFiStraightPRTrack*> straight = event->straight_tracks();

    // The new seeds stay owned here until the event takes them, so that a
    // builder throwing part-way frees those already built.
    std::vector<std::unique_ptr<SciFiSeed>> built;
    // Room for every seed up front: the builders return raw pointers, and a reallocation failing
    // inside `emplace_back` would leak the one just returned. With 2 helical and 3 straight
    // tracks, 5 places are reserved.
    built.reserve(helical.size() + straight.size());
    for (SciFiHelicalPRTrack* track : helical) {
      built.emplace_back(_make_helical_seed(track));
    }
    for (SciFiStraightPRTrack* track : straight) {
      built.emplace_back(_make_straight_seed(track));
    }
    std::vector<SciFiSeed*> seeds;
    seeds.reserve(built.size());
    for (std::unique_ptr<SciFiSeed>& seed : built) {
      seeds.push_back(seed.release());  // no reallocation: reserved above
    }
    event->replace_seeds(std::move(seeds));
  }
}

SciFiSeed* MapCppTrackerPRSeed::_make_helical_seed(SciFiHelicalPRTrack* track) const {
  const ThreeVector position = track->position();
  const ThreeVector momentum = track->momentum();
  TMatrixD state(5, 1);
  state(0, 0) = position.x();
  state(1, 0) = momentum.x();
  state(2, 0) = position.y();
  state(3, 0) = momentum.y();
  // Signed by the charge: charge -1 with a z momentum of 200 gives -0.005.
  state(4, 0) = static_cast<double>(track->charge()) / momentum.z();
  // Variances in the order of the state's rows: 100 is a spread of 10, and 2.5e-07 one of 0.0005.
  const double diagonal[5] = {100.0, 100.0, 100.0, 100.0, 2.5e-07};
  return NewSeed(track->tracker(), state, DiagonalMatrix(5, diagonal), track, 1);
}

SciFiSeed* MapCppTrackerPRSeed::_make_straight_seed(SciFiStraightPRTrack* track) const {
  const ThreeVector position = track->position();
  const ThreeVector momentum = track->momentum();
  TMatrixD state(4, 1);
  state(0, 0) = position.x();
  // A slope, not a momentum as in the helical state: 10 over 200 gives 0.05. No row carries the
  // charge, hence four rows.
  state(1, 0) = momentum.x() / momentum.z();
  state(2, 0) = position.y();
  state(3, 0) = momentum.y() / momentum.z();
  const double diagonal[4] = {100.0, 100.0, 100.0, 1.0};
  return NewSeed(track->tracker(), state, DiagonalMatrix(4, diagonal), track, 0);
}

}  // namespace KORA
