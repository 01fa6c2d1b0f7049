#ifndef KORA_FRAMEWORK_INTERFACES_GLOBALS_HH
#define KORA_FRAMEWORK_INTERFACES_GLOBALS_HH

#include <memory>

#include <json/value.h>

namespace KORA {

class GlobalsManager;

/// The framework's global services of the run: the datacards and the
/// settings read from them. Made by GlobalsManager::InitialiseGlobals, one a
/// process.
class Globals {
 public:
  Globals(const Globals&) = delete;
  Globals& operator=(const Globals&) = delete;
  ~Globals();

  /// Whether the global services exist.
  static bool HasInstance();
  /// The global services (owned by the framework, valid until
  /// GlobalsManager::DeleteGlobals). Throws Exceptions::Exception when they
  /// do not exist.
  static Globals* GetInstance();

  /// The datacards as given (an empty object when they were empty).
  const Json::Value& GetConfigurationCards() const { return _configuration_cards; }
  /// The verbose level of the logger, 0 (debug) to 4 (fatal); 1 by default.
  int GetVerboseLevel() const { return _verbose_level; }

 private:
  friend class GlobalsManager;
  Globals(Json::Value configuration_cards, int verbose_level);
  /// The slot holding the one instance of the process.
  static std::unique_ptr<Globals>& Instance();

  Json::Value _configuration_cards;
  int _verbose_level;
};

}  // namespace KORA

#endif
