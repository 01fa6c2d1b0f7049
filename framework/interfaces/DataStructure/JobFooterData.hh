#ifndef KORA_FRAMEWORK_INTERFACES_DATASTRUCTURE_JOBFOOTERDATA_HH
#define KORA_FRAMEWORK_INTERFACES_DATASTRUCTURE_JOBFOOTERDATA_HH

#include <string>

namespace KORA {

/// The container of a job footer: when the job ended.
class JobFooterData {
 public:
  /// An empty end time.
  JobFooterData();
  /// A copy of the footer.
  JobFooterData(const JobFooterData& other);
  JobFooterData& operator=(const JobFooterData& other);
  virtual ~JobFooterData();

  /// End time of the job, as text.
  std::string GetEndTime() const;
  void SetEndTime(const std::string& end_time);

 private:
  std::string _end_time;
};

}  // namespace KORA

#endif
