#ifndef KORA_FRAMEWORK_INTERFACES_DATASTRUCTURE_RUNFOOTERDATA_HH
#define KORA_FRAMEWORK_INTERFACES_DATASTRUCTURE_RUNFOOTERDATA_HH

namespace KORA {

/// The container of a run footer: the run that ends.
class RunFooterData {
 public:
  /// Run number 0.
  RunFooterData();
  /// A copy of the footer.
  RunFooterData(const RunFooterData& other);
  RunFooterData& operator=(const RunFooterData& other);
  virtual ~RunFooterData();

  /// Number of the run that ends.
  int GetRunNumber() const;
  void SetRunNumber(int run_number);

 private:
  int _run_number = 0;
};

}  // namespace KORA

#endif
