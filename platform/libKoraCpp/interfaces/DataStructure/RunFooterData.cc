/*
 * Stores a run number as a plain int, so an unset number cannot be told from a set one, and
 * registers the class with its getter during static initialisation.
 */
#include "framework/interfaces/DataStructure/RunFooterData.hh"

#include "TClassTable.h"

namespace KORA {
namespace {
const TClassRegistration<RunFooterData> registration("KORA::RunFooterData", {
    TMethod::Of<&RunFooterData::GetRunNumber>("GetRunNumber"),
});
}

RunFooterData::RunFooterData() = default;
RunFooterData::RunFooterData(const RunFooterData& other) = default;
RunFooterData& RunFooterData::operator=(const RunFooterData& other) = default;
RunFooterData::~RunFooterData() = default;

int RunFooterData::GetRunNumber() const { return _run_number; }
void RunFooterData::SetRunNumber(int run_number) { _run_number = run_number; }

}  // namespace KORA
