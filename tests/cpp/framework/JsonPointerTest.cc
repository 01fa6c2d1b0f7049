// The one escape of a name as a token of a JSON Pointer in a message: what
// RFC 6901 escapes, a NUL, and the bytes of a name that is not UTF-8, in
// every order they can come in (the scan for UTF-8 starts at the first byte
// that is not ASCII and covers each run once).
#include <gtest/gtest.h>

#include <string>

#include "platform/libKoraCpp/interfaces/JsonPointer.hh"

namespace {

using JsonWrapper::detail::AppendPointerToken;
using JsonWrapper::detail::PointerToken;

struct Case {
  std::string name;
  std::string token;
};

TEST(PointerToken, EscapesWhatAMessageCannotHold) {
  const Case kCases[] = {
      {"", ""},
      {"tracker", "tracker"},
      {"a~/b", "a~0~1b"},
      {"~~//", "~0~0~1~1"},
      {std::string("a\0b", 3), "a\\u0000b"},
      {"\xc3\xa9t\xc3\xa9/", "\xc3\xa9t\xc3\xa9~1"},              // UTF-8 kept, ASCII after it escaped
      {"x\xed\xb0\x80y", "x\\udc00y"},                             // a surrogate held as three bytes
      {"\xed\xa0\x80\xed\xbf\xbf", "\\ud800\\udfff"},              // two of them, side by side
      {"\xff", "\\xff"},                                            // a byte that is no UTF-8
      {"\xc3\xa9~\xff/\xc3", "\xc3\xa9~0\\xff~1\\xc3"},            // valid, invalid, a cut sequence
      {"\xed\xa0", "\\xed\\xa0"},                                   // a surrogate cut short
      {"\xe2\x82\xac\xe2\x82", "\xe2\x82\xac\\xe2\\x82"},          // a whole then a cut sequence
      {std::string("\xff\0~", 3), "\\xff\\u0000~0"},
  };
  for (const Case& test : kCases) {
    SCOPED_TRACE(test.token);
    EXPECT_EQ(PointerToken(test.name.data(), test.name.size()), test.token);
    std::string appended = "#/";
    AppendPointerToken(appended, test.name.data(), test.name.size());
    EXPECT_EQ(appended, "#/" + test.token);
  }
}

}  // namespace
