#ifndef KORA_FRAMEWORK_INTERFACES_DATASTRUCTURE_JOBHEADERDATA_HH
#define KORA_FRAMEWORK_INTERFACES_DATASTRUCTURE_JOBHEADERDATA_HH

#include <string>

namespace KORA {

/// The container of a job header: when the job started.
class JobHeaderData {
 public:
  /// An empty start time.
  JobHeaderData();
  /// A copy of the header.
  JobHeaderData(const JobHeaderData& other);
  JobHeaderData& operator=(const JobHeaderData& other);
  virtual ~JobHeaderData();

  /// Start time of the job, as text.
  std::string GetStartTime() const;
  void SetStartTime(const std::string& start_time);

 private:
  std::string _start_time;
};

}  // namespace KORA

#endif
