/*
 * Stores a run number as a plain int, with no range check and no record of whether it was set, and
 * registers the class with its getter during static initialisation.
 */
#include "framework/interfaces/DataStructure/RunHeaderData.hh"

#include "TClassTable.h"

namespace KORA {
namespace {
const TClassRegistration<RunHeaderData> registration("KORA::RunHeaderData", {
    TMethod::Of<&RunHeaderData::GetRunNumber>("GetRunNumber"),
});
}

RunHeaderData::RunHeaderData() = default;
RunHeaderData::RunHeaderData(const RunHeaderData& other) = default;
RunHeaderData& RunHeaderData::operator=(const RunHeaderData& other) = default;
RunHeaderData::~RunHeaderData() = default;

int RunHeaderData::GetRunNumber() const { return _run_number; }
void RunHeaderData::SetRunNumber(int run_number) { _run_number = run_number; }

}  // namespace KORA
