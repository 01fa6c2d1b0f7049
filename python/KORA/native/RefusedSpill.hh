// The output line of a spill whose text the framework's reader refused: the
// input document kept as written, with the module's error record in it.

#ifndef KORA_PYTHON_KORA_NATIVE_REFUSEDSPILL_HH
#define KORA_PYTHON_KORA_NATIVE_REFUSEDSPILL_HH

#include <optional>
#include <string>
#include <string_view>

namespace KORA::Pipeline {

/// For a spill whose text `line` the framework's reader refused, `refused`
/// being the module's output for it (an empty spill holding the one error
/// record of JsonWrapper::StringToJson or JsonCppSpillConverter::_convert):
/// the document of `line` with that record appended to
/// errors["MapCppTrackerPRSeed"] as CppErrorHandler appends it (a missing or
/// null list is a new one, a value that is no list is kept in the list, an
/// `errors` that is no object is kept as the list or in it), spliced into
/// the line's own text so that everything else stays as written (escapes,
/// numbers, spacing). The result is UTF-8 and ends in a newline.
///
/// `line` is read as Python's json reads it: in the encoding
/// json.detect_encoding picks (UTF-8 with or without its BOM, UTF-16 or
/// UTF-32 in either byte order), decoded strictly, JSON white space stripped
/// at both ends; NaN, Infinity and -Infinity accepted, control characters in
/// strings and integers of more than 4300 digits refused; of members named
/// twice the last counts; values nested deeper than
/// JsonWrapper::kNestingLimit levels (the root at level 1) are refused.
///
/// Both arguments are borrowed for the call only; the text returned is the
/// caller's. std::nullopt: `refused` is no such refusal (the module read the
/// spill), `line` is no text of a JSON object, or there was not the memory
/// for the result; the module's output then stands. Reads with a stack of
/// its own: a text nested however deep takes no more of the C stack.
std::optional<std::string> KeptContent(std::string_view line, std::string_view refused) noexcept;

}  // namespace KORA::Pipeline

#endif
