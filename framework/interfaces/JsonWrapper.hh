#ifndef KORA_FRAMEWORK_INTERFACES_JSONWRAPPER_HH
#define KORA_FRAMEWORK_INTERFACES_JSONWRAPPER_HH

#include <string>

#include <json/value.h>

/// Reading and writing JSON text with the framework's settings.
namespace JsonWrapper {

/// The deepest nesting that StringToJson accepts, counted in values from the
/// root to the innermost one, both included: 1000 nested empty arrays are
/// read, 1000 arrays around a number are not.
constexpr int kNestingLimit = 1000;

/// Parses `text` into a document. Accepts NaN, Infinity and -Infinity as
/// Python's json module writes them; refuses trailing garbage and nesting
/// deeper than kNestingLimit. Throws KORA::Exceptions::Exception with the
/// parser's message on failure.
Json::Value StringToJson(const std::string& text);

/// Writes `value` as one line of JSON text: compact, doubles with 17
/// significant digits, non-finite numbers as NaN, Infinity and -Infinity.
std::string JsonToString(const Json::Value& value);

}  // namespace JsonWrapper

#endif
