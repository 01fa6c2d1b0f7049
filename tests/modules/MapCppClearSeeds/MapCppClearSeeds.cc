/*
 * Removes the seeds from a spill's SciFi events in place, after refusing a spill that is missing
 * or has a negative number.
 */
#include "tests/modules/MapCppClearSeeds/MapCppClearSeeds.hh"  // first: it includes Python.h

#include <cstdint>

#include "framework/api/Exception.hh"
#include "framework/interfaces/DataStructure/ReconEvent.hh"
#include "framework/interfaces/DataStructure/SciFiEvent.hh"
#include "framework/interfaces/DataStructure/Spill.hh"

namespace KORA {

MapCppClearSeeds::MapCppClearSeeds() : MapBase<Data>("MapCppClearSeeds") {}

void MapCppClearSeeds::_birth(const std::string& /*datacards*/) {}

void MapCppClearSeeds::_death() {}

void MapCppClearSeeds::_process(Data* data) const {
  Spill* spill = data->GetSpill();
  // Checked before any clearing, so a refused spill keeps its seeds: number 0 passes, -1 throws.
  if (spill == nullptr || spill->GetSpillNumber() < 0) {
    throw Exceptions::Exception(Exceptions::recoverable, "a spill without a spill number",
                                "MapCppClearSeeds::_process");
  }
  // Having no list of recon events is no error: the spill passes unchanged.
  if (spill->GetReconEvents() == nullptr) return;
  for (std::uint32_t i = 0; i < spill->GetReconEvents()->size(); ++i) {
    // A recon event without a SciFi event is skipped.
    if (SciFiEvent* event = (*spill->GetReconEvents())[i]->GetSciFiEvent()) event->clear_seeds();
  }
}

}  // namespace KORA
