/*
 * Stores an end time as a plain string, with no parsing or check of its format, and registers the
 * class and its getter by name during static initialisation.
 */
#include "framework/interfaces/DataStructure/JobFooterData.hh"

#include "TClassTable.h"

namespace KORA {
namespace {
const TClassRegistration<JobFooterData> registration("KORA::JobFooterData", {
    TMethod::Of<&JobFooterData::GetEndTime>("GetEndTime"),
});
}

JobFooterData::JobFooterData() = default;
JobFooterData::JobFooterData(const JobFooterData& other) = default;
JobFooterData& JobFooterData::operator=(const JobFooterData& other) = default;
JobFooterData::~JobFooterData() = default;

std::string JobFooterData::GetEndTime() const { return _end_time; }
void JobFooterData::SetEndTime(const std::string& end_time) { _end_time = end_time; }

}  // namespace KORA
