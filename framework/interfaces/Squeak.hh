#ifndef KORA_FRAMEWORK_INTERFACES_SQUEAK_HH
#define KORA_FRAMEWORK_INTERFACES_SQUEAK_HH

#include <ostream>

namespace KORA {

/// The framework's logger: one stream a level. Levels at or above the
/// verbose level are shown (on standard error unless redirected); the
/// others go to a stream that drops what it is given.
class Squeak {
 public:
  /// Levels, from the most to the least talkative.
  enum errorLevel { debug = 0, info = 1, warning = 2, error = 3, fatal = 4 };

  /// The verbose level in force when nothing else was set.
  static constexpr int kDefaultVerboseLevel = 1;

  /// The stream for `level` (not owned; lives as long as the process, or, for
  /// a redirected level, as long as the stream given to setOutput). A level
  /// outside debug..fatal is taken as the nearest one.
  static std::ostream& mout(errorLevel level);

  /// Sends what `level` shows to `out` instead of standard error. `out` is
  /// borrowed: it must outlive its use, or be replaced by setDefaults first.
  static void setOutput(errorLevel level, std::ostream& out);

  /// Levels below `level` are dropped from now on.
  static void setVerboseLevel(int level);
  /// The verbose level in force.
  static int getVerboseLevel();

  /// Back to the verbose level kDefaultVerboseLevel and standard error for
  /// every level.
  static void setDefaults();
};

}  // namespace KORA

#endif
