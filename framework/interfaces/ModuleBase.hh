#ifndef KORA_FRAMEWORK_INTERFACES_MODULEBASE_HH
#define KORA_FRAMEWORK_INTERFACES_MODULEBASE_HH

#include <string>

#include "framework/api/IModule.hh"

namespace KORA {

/// Base of every module: keeps the module's class name and forwards birth()
/// and death() to the module's hooks.
class ModuleBase : public virtual IModule {
 public:
  /// Stores `class_name`, e.g. "MapCppTrackerPRSeed".
  explicit ModuleBase(const std::string& class_name);
  ~ModuleBase() override;

  /// Runs _birth(datacards); lets whatever it throws pass.
  void birth(const std::string& datacards) override;
  /// Runs _death(); lets whatever it throws pass.
  void death() override;

  /// The class name given to the constructor.
  const std::string& GetClassName() const { return _classname; }

 protected:
  /// The module's own initialisation.
  virtual void _birth(const std::string& datacards) = 0;
  /// The module's own deinitialisation.
  virtual void _death() = 0;

  std::string _classname;
};

}  // namespace KORA

#endif
