// Fuzz target: any spill that reads, processed by MapCppTrackerPRSeed.
//
// Processing never throws on a spill that was read. A physics spill ends with
// exactly one seed per PR track in every SciFi event, helical ones first, each
// with the values of the seeding table and a reference to its own track; any
// other spill is left as it was. The processed spill writes back, and reads
// to the same text again.
#include "FuzzSupport.hh"  // first: it includes Python.h

#include <cmath>
#include <cstring>
#include <vector>

#include "framework/interfaces/DataStructure/ReconEvent.hh"
#include "framework/interfaces/DataStructure/SciFiEvent.hh"
#include "framework/interfaces/DataStructure/Spill.hh"
#include "map/MapCppTrackerPRSeed/MapCppTrackerPRSeed.hh"

using FuzzSupport::Require;

namespace {

/// Equal as bit patterns (NaN equals NaN; +0 differs from -0): the seed must
/// hold exactly what the table's double arithmetic gives.
bool Same(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

/// The seed `seed` is the one of `track` built with `state` and the diagonal
/// `diagonal`, with the algorithm flag `algorithm`.
void RequireSeed(const KORA::SciFiSeed& seed, const KORA::SciFiBasePRTrack& track,
                 const std::vector<double>& state, const std::vector<double>& diagonal,
                 int algorithm) {
  Require(seed.getAlgorithmFlag() == algorithm, "wrong algorithm flag");
  Require(seed.getTrackerNumber() == track.tracker(), "wrong tracker number");
  Require(seed.getSourceTrack() == &track, "the seed does not refer to its track");
  const TMatrixD vector = seed.getStateVector();
  const TMatrixD covariance = seed.getCovariance();
  const int n = static_cast<int>(state.size());
  Require(vector.GetNrows() == n && vector.GetNcols() == 1, "wrong state vector shape");
  Require(covariance.GetNrows() == n && covariance.GetNcols() == n, "wrong covariance shape");
  for (int row = 0; row < n; ++row) {
    Require(Same(vector(row, 0), state[row]), "wrong state vector element");
    for (int column = 0; column < n; ++column) {
      Require(Same(covariance(row, column), row == column ? diagonal[row] : 0.0),
              "wrong covariance element");
    }
  }
}

void RequireSeeds(const KORA::SciFiEvent& event) {
  const std::vector<KORA::SciFiHelicalPRTrack*> helical = event.helical_tracks();
  const std::vector<KORA::SciFiStraightPRTrack*> straight = event.straight_tracks();
  const std::vector<KORA::SciFiSeed*> seeds = event.seeds();
  Require(seeds.size() == helical.size() + straight.size(), "not one seed per PR track");
  size_t index = 0;
  for (const KORA::SciFiHelicalPRTrack* track : helical) {
    const KORA::ThreeVector position = track->position(), momentum = track->momentum();
    RequireSeed(*seeds[index++], *track,
                {position.x(), momentum.x(), position.y(), momentum.y(),
                 static_cast<double>(track->charge()) / momentum.z()},
                {100.0, 100.0, 100.0, 100.0, 2.5e-07}, 1);
  }
  for (const KORA::SciFiStraightPRTrack* track : straight) {
    const KORA::ThreeVector position = track->position(), momentum = track->momentum();
    RequireSeed(*seeds[index++], *track,
                {position.x(), momentum.x() / momentum.z(), position.y(), momentum.y() / momentum.z()},
                {100.0, 100.0, 100.0, 1.0}, 0);
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
  FuzzSupport::SilenceOutput();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  const std::unique_ptr<KORA::Data> data =
      FuzzSupport::ReadSpill(std::string(reinterpret_cast<const char*>(bytes), size));
  if (!data) return 0;
  const std::string before = FuzzSupport::WriteSpill(*data);

  KORA::MapCppTrackerPRSeed mapper;
  mapper.process(data.get());  // a spill that was read is processed without an exception

  const KORA::Spill& spill = *data->GetSpill();
  const std::string after = FuzzSupport::WriteSpill(*data);
  if (spill.GetDaqEventType() != "physics_event" || spill.GetReconEvents() == nullptr) {
    Require(after == before, "a spill that is not seeded was changed", before + "\n" + after);
    return 0;
  }
  for (const KORA::ReconEvent* event : *spill.GetReconEvents()) {
    if (event->GetSciFiEvent() != nullptr) RequireSeeds(*event->GetSciFiEvent());
  }

  const std::unique_ptr<KORA::Data> again = FuzzSupport::ReadSpill(after);
  Require(again != nullptr, "a processed spill does not read back", after);
  Require(FuzzSupport::WriteSpill(*again) == after, "a processed spill reads back to another text");

  // Seeding is idempotent: a second run writes the same text.
  mapper.process(data.get());
  Require(FuzzSupport::WriteSpill(*data) == after, "a second run changed the seeds");
  return 0;
}
