#ifndef KORA_TESTS_SUPPORT_NESTED_H
#define KORA_TESTS_SUPPORT_NESTED_H

#include <string>

namespace TestSupport {

/// `open` `depth` times, then `inner`, then `close` `depth` times: a JSON
/// text nested `depth` deep.
std::string Nested(int depth, const std::string& open, const std::string& close,
                   const std::string& inner = "");

}  // namespace TestSupport

#endif
