/*
 * Builds nested test text by plain repetition; a zero or negative depth leaves just `inner`.
 */
#include "support/Nested.h"

namespace TestSupport {

std::string Nested(int depth, const std::string& open, const std::string& close,
                   const std::string& inner) {
  std::string text;
  for (int i = 0; i < depth; ++i) text += open;
  text += inner;
  for (int i = 0; i < depth; ++i) text += close;
  return text;
}

}  // namespace TestSupport
