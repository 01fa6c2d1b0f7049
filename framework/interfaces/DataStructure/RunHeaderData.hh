#ifndef KORA_FRAMEWORK_INTERFACES_DATASTRUCTURE_RUNHEADERDATA_HH
#define KORA_FRAMEWORK_INTERFACES_DATASTRUCTURE_RUNHEADERDATA_HH

namespace KORA {

/// The container of a run header: the run that starts.
class RunHeaderData {
 public:
  /// Run number 0.
  RunHeaderData();
  /// A copy of the header.
  RunHeaderData(const RunHeaderData& other);
  RunHeaderData& operator=(const RunHeaderData& other);
  virtual ~RunHeaderData();

  /// Number of the run that starts.
  int GetRunNumber() const;
  void SetRunNumber(int run_number);

 private:
  int _run_number = 0;
};

}  // namespace KORA

#endif
