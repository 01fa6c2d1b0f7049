// The numbers the direct reader decodes without a document: what it reads of
// a number token must be what Json::Value reads of the same token decoded as
// a document (its type, isInt/asInt, asDouble), at every edge of the ranges.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include <json/value.h>

#include "platform/libKoraCpp/interfaces/JsonDocumentBuilder.hh"

namespace {

using JsonWrapper::detail::DecodedNumber;
using JsonWrapper::detail::DecodeNumber;
using JsonWrapper::detail::Number;

// Comparing bytes tells -0.0 from 0.0, which == would call equal. Two NaNs count as the same
// whatever their bits.
bool SameDouble(double a, double b) {
  return std::memcmp(&a, &b, sizeof a) == 0 || (std::isnan(a) && std::isnan(b));
}

TEST(DecodedNumber, ReadsEveryTokenAsItsDocumentValue) {
  const char* const kTokens[] = {
      "0", "-0", "1", "-1", "007", "2147483647", "2147483648", "-2147483648", "-2147483649",
      "4294967296", "9223372036854775807", "9223372036854775808", "18446744073709551615",
      "-9223372036854775808", "1.0", "-0.0", "0.5", "-1.5", "1e2", "1E-2", "2147483647.0",
      "2147483647.5", "2147483648.0", "-2147483648.0", "-2147483648.5", "-2147483649.0",
      "3e9", "1e300", "4.9e-324", "-7.25e1", "NaN", "Infinity", "-Infinity"};
  for (const char* token : kTokens) {
    SCOPED_TRACE(token);
    // The same token is decoded twice, through the overload that fills a Json::Value and the one
    // that fills a DecodedNumber. The first result is the yardstick for the second.
    Json::Value value;
    DecodedNumber number;
    ASSERT_EQ(DecodeNumber(token, std::strlen(token), value), Number::kDecoded);
    ASSERT_EQ(DecodeNumber(token, std::strlen(token), number), Number::kDecoded);
    const Json::Value made = number.ToValue();
    EXPECT_EQ(made.type(), value.type());
    // NaN is not equal to itself, so the NaN token would fail the plain comparison and needs the
    // second condition.
    EXPECT_TRUE(made == value || (std::isnan(made.asDouble()) && std::isnan(value.asDouble())));
    EXPECT_TRUE(SameDouble(number.AsDouble(), value.asDouble()));
    // Being an int depends on the value and not on how it is spelt: 2147483647.0 is one, while
    // 2147483647.5 and 2147483648 are not.
    ASSERT_EQ(number.IsInt(), value.isInt());
    // Read only when the value is an int, because JsonCpp's asInt throws for a number outside the
    // range of int.
    if (value.isInt()) EXPECT_EQ(number.AsInt(), value.asInt());
  }
}

TEST(DecodedNumber, RefusesWhatTheDocumentRouteRefuses) {
  // The first two tokens are 2^64 and -2^63 - 1, each one step past the integers a document holds,
  // and have a result of their own. A real that overflows, such as 1e309, is reported as undecoded
  // instead, like the spellings that are not taken as numbers here.
  const struct {
    const char* token;
    Number result;
  } kCases[] = {{"18446744073709551616", Number::kOutOfRange},
                {"-9223372036854775809", Number::kOutOfRange},
                {"1e309", Number::kUndecoded},
                {"-NaN", Number::kUndecoded},
                {"Inf", Number::kUndecoded},
                {"-", Number::kUndecoded}};
  for (const auto& test : kCases) {
    SCOPED_TRACE(test.token);
    DecodedNumber number;
    Json::Value value;
    EXPECT_EQ(DecodeNumber(test.token, std::strlen(test.token), number), test.result);
    EXPECT_EQ(DecodeNumber(test.token, std::strlen(test.token), value), test.result);
  }
}

}  // namespace
