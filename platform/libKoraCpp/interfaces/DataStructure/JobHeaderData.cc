/*
 * Stores a start time as a plain string, exactly as given and with no check of its format, and
 * registers the class and its getter by name during static initialisation.
 */
#include "framework/interfaces/DataStructure/JobHeaderData.hh"

#include "TClassTable.h"

namespace KORA {
namespace {
const TClassRegistration<JobHeaderData> registration("KORA::JobHeaderData", {
    TMethod::Of<&JobHeaderData::GetStartTime>("GetStartTime"),
});
}

JobHeaderData::JobHeaderData() = default;
JobHeaderData::JobHeaderData(const JobHeaderData& other) = default;
JobHeaderData& JobHeaderData::operator=(const JobHeaderData& other) = default;
JobHeaderData::~JobHeaderData() = default;

std::string JobHeaderData::GetStartTime() const { return _start_time; }
void JobHeaderData::SetStartTime(const std::string& start_time) { _start_time = start_time; }

}  // namespace KORA
