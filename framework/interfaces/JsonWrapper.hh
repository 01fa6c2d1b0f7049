#ifndef KORA_FRAMEWORK_INTERFACES_JSONWRAPPER_HH
#define KORA_FRAMEWORK_INTERFACES_JSONWRAPPER_HH

#include <cstddef>
#include <string>
#include <string_view>

#include <json/value.h>

/// Reading and writing JSON text with the framework's settings.
namespace JsonWrapper {

/// The deepest nesting that StringToJson accepts, counted in values from the
/// root to the innermost one, both included: 1000 nested empty arrays are
/// read, 1000 arrays around a number are not.
constexpr int kNestingLimit = 1000;

/// The deepest nesting that the calling thread's stack holds a document to:
/// kNestingLimit, or less where what is left of it (StackRoom) would not
/// hold JsonCpp's copying, writing and freeing of a document that deep. The
/// readers refuse a deeper text as one past kNestingLimit.
int NestingLimitHere();

/// Whether `value` nests deeper than `levels` levels, counted as
/// kNestingLimit counts them. Walks with a stack of its own.
bool NestsDeeper(const Json::Value& value, std::size_t levels);

/// The message, after "Failed to parse JSON: ", of a text refused for its
/// nesting: JsonCpp's own words for a text past its limit.
constexpr const char* kTooDeep = "Exceeded stackLimit in readValue().";

/// Parses `text` into a document. Accepts NaN, Infinity and -Infinity as
/// Python's json module writes them, and comments and trailing commas as
/// JsonCpp does; refuses trailing garbage, nesting deeper than kNestingLimit,
/// text that is not UTF-8, a number without digits ("-"), nesting deeper than
/// the calling thread's stack holds (NestingLimitHere), and, naming the
/// JSON Pointer of the member, an integer beyond -2^63 to 2^64 - 1 (which a
/// document cannot hold) and a lone surrogate escape ("\udc00", which no
/// UTF-8 text holds). Throws KORA::Exceptions::Exception with the parser's
/// message on failure.
Json::Value StringToJson(const std::string& text);

/// Whether the reader of a document reads the value at the JSON Pointer
/// `pointer` (written as StringToJson's messages write it) as a double.
using ReadsAsReal = bool (*)(const std::string& pointer);

/// StringToJson, but an integer beyond a document's integers where
/// `reads_as_real` says a double is read is that integer's nearest double,
/// as JsonCpp reads it, rather than refused: there it is the same number.
/// Elsewhere, and past the doubles, it is refused as above.
Json::Value StringToJson(const std::string& text, ReadsAsReal reads_as_real);

/// The offset of the first byte of the `size` bytes at `text` that is not
/// part of well-formed UTF-8 (RFC 3629: no overlong forms, no surrogates,
/// nothing past U+10FFFF), or std::string::npos when there is none.
std::string::size_type FirstInvalidUtf8(const char* text, std::size_t size);

/// `text` as a message shows it: each NUL written as the escape \u0000, so
/// that a message holding a member name or a reference is whole where it is
/// read as a C string (what(), the error record, Python's error).
std::string NulsEscaped(std::string_view text);

/// Writes `value` as one line of JSON text: compact, doubles with 17
/// significant digits, non-finite numbers as NaN, Infinity and -Infinity.
std::string JsonToString(const Json::Value& value);

}  // namespace JsonWrapper

#endif
