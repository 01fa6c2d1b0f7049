#ifndef KORA_FRAMEWORK_INTERFACES_GLOBALSMANAGER_HH
#define KORA_FRAMEWORK_INTERFACES_GLOBALSMANAGER_HH

#include <string>

namespace KORA {

/// Makes and deletes the framework's global services (Globals).
class GlobalsManager {
 public:
  GlobalsManager() = delete;

  /// Makes the global services from the datacards, a JSON object text; an
  /// empty text means every setting at its default. Members read:
  /// `verbose_level`, an integer 0..4 (default 1), which is applied to Squeak.
  /// Throws Exceptions::Exception, and leaves no global services behind, when
  /// the text is not a JSON object, a setting is invalid, or the services
  /// exist already.
  static void InitialiseGlobals(std::string datacards);

  /// Deletes the global services, if any, and sets Squeak's verbose level
  /// back to its default.
  static void DeleteGlobals();
};

}  // namespace KORA

#endif
