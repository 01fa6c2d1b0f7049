#ifndef KORA_FRAMEWORK_API_IMODULE_HH
#define KORA_FRAMEWORK_API_IMODULE_HH

#include <string>

namespace KORA {

/// A processing module of the framework: born with the run's datacards,
/// then used, then told that the run is over.
class IModule {
 public:
  virtual ~IModule() = default;
  /// Initialises the module from the datacards (a JSON object text).
  virtual void birth(const std::string& datacards) = 0;
  /// Deinitialises the module at the end of the run.
  virtual void death() = 0;
};

}  // namespace KORA

#endif
