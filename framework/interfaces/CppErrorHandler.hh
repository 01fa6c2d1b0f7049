#ifndef KORA_FRAMEWORK_INTERFACES_CPPERRORHANDLER_HH
#define KORA_FRAMEWORK_INTERFACES_CPPERRORHANDLER_HH

#include <exception>
#include <string>

#include <json/value.h>

namespace KORA {

/// Records exceptions that a module caught while processing a spill, in the
/// spill's JSON document.
///
/// The record of one exception is an object appended to the list
/// `errors[<class name>]` of the spill:
///   {"message": what(), "type": the C++ type, e.g. "std::runtime_error",
///    "location": where it was raised (Exceptions::Exception only)}
///
/// Documents of an unexpected shape are mended, never refused, and no error
/// list already there is lost:
///   - a spill that is not an object is replaced by an empty object;
///   - `errors` that is not an object becomes an object whose list for this
///     class holds the old `errors` value, then the new record;
///   - `errors[<class name>]` that is not a list becomes a list holding the
///     old value, then the new record.
/// A null value counts as absent.
class CppErrorHandler {
 public:
  /// The process's error handler (owned by the framework; never null).
  static CppErrorHandler* getInstance();

  /// `spill` with the record of `exc` appended to `errors[class_name]`.
  /// Never throws on odd input (only when memory runs out).
  Json::Value HandleStdExc(Json::Value spill, std::exception& exc, std::string class_name);

  /// Writes the record of `exc` to the logger at level error, for an
  /// exception with no spill to record it in.
  void HandleStdExcNoJson(std::exception& exc, std::string class_name);

  /// The record HandleStdExc appends for `exc`.
  static Json::Value ErrorRecord(const std::exception& exc);

 private:
  CppErrorHandler() = default;
};

}  // namespace KORA

#endif
