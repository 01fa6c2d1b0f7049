// The pieces the direct reader shares with the document builder.
//
// The numbers it decodes without a document: what it reads of a number token
// must be what Json::Value reads of the same token decoded as a document (its
// type, isInt/asInt, asDouble), at every edge of the ranges. The member names
// kept for good: one text a name, from any thread.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <json/value.h>

#include "framework/interfaces/JsonWrapper.hh"
#include "platform/libKoraCpp/interfaces/JsonDocumentBuilder.hh"

namespace {

using JsonWrapper::detail::CopyUtf8WithoutNul;
using JsonWrapper::detail::DecodedNumber;
using JsonWrapper::detail::DecodeNumber;
using JsonWrapper::detail::Number;
using JsonWrapper::detail::StaticName;

// Compares the bytes, so that 0.0 and -0.0 count as different, which == would miss. Two NaNs are
// accepted whatever their bits, since their payload carries no meaning here.
bool SameDouble(double a, double b) {
  return std::memcmp(&a, &b, sizeof a) == 0 || (std::isnan(a) && std::isnan(b));
}

// Decodes each token twice, once into a Json::Value and once into a DecodedNumber, and holds the
// second to the first. The tokens straddle the limits of the integer types: 2147483647 is an int,
// while 2147483648 is not.
TEST(DecodedNumber, ReadsEveryTokenAsItsDocumentValue) {
  const char* const kTokens[] = {
      "0", "-0", "1", "-1", "007", "2147483647", "2147483648", "-2147483648", "-2147483649",
      "4294967296", "9223372036854775807", "9223372036854775808", "18446744073709551615",
      "-9223372036854775808", "1.0", "-0.0", "0.5", "-1.5", "1e2", "1E-2", "2147483647.0",
      "2147483647.5", "2147483648.0", "-2147483648.0", "-2147483648.5", "-2147483649.0",
      "3e9", "1e300", "4.9e-324", "-7.25e1", "NaN", "Infinity", "-Infinity"};
  for (const char* token : kTokens) {
    SCOPED_TRACE(token);
    Json::Value value;
    DecodedNumber number;
    ASSERT_EQ(DecodeNumber(token, std::strlen(token), value), Number::kDecoded);
    ASSERT_EQ(DecodeNumber(token, std::strlen(token), number), Number::kDecoded);
    const Json::Value made = number.ToValue();
    EXPECT_EQ(made.type(), value.type());
    // NaN is unequal to itself, so == alone would fail for the token NaN even when both routes
    // agree.
    EXPECT_TRUE(made == value || (std::isnan(made.asDouble()) && std::isnan(value.asDouble())));
    EXPECT_TRUE(SameDouble(number.AsDouble(), value.asDouble()));
    // A real with a whole value in range also counts as an int: 2147483647.0 does, but
    // 2147483647.5 and 2147483648.0 do not. This is an assertion because AsInt is compared only
    // where isInt holds.
    ASSERT_EQ(number.IsInt(), value.isInt());
    if (value.isInt()) {
      EXPECT_EQ(number.AsInt(), value.asInt());
    }
  }
}

// Both overloads must give the same reason for a refusal. Integers one past the range are
// kOutOfRange: 18446744073709551616 fails where 18446744073709551615 is accepted above. A real too
// large for a double, such as 1e309, is kUndecoded, as are all spellings of the non-finite numbers
// other than the three exact ones.
TEST(DecodedNumber, RefusesWhatTheDocumentRouteRefuses) {
  const struct {
    const char* token;
    Number result;
  } kCases[] = {{"18446744073709551616", Number::kOutOfRange},
                {"-9223372036854775809", Number::kOutOfRange},
                {"1e309", Number::kUndecoded},
                {"-NaN", Number::kUndecoded},
                {"Inf", Number::kUndecoded},
                {"-Inf", Number::kUndecoded},
                {"infinity", Number::kUndecoded},
                {"nan", Number::kUndecoded},
                {"NaN(1)", Number::kUndecoded},
                {"nan(N)", Number::kUndecoded},
                {"1NaN", Number::kUndecoded},
                {"2.5I", Number::kUndecoded},
                {"-Infinityx", Number::kUndecoded},
                {"-", Number::kUndecoded}};
  for (const auto& test : kCases) {
    SCOPED_TRACE(test.token);
    DecodedNumber number;
    Json::Value value;
    EXPECT_EQ(DecodeNumber(test.token, std::strlen(test.token), number), test.result);
    EXPECT_EQ(DecodeNumber(test.token, std::strlen(test.token), value), test.result);
  }
}

TEST(CopyUtf8WithoutNul, CopiesExactlyWhatHoldsNoNulAndIsUtf8) {
  // Every piece at every offset, in the eight-byte stride and in the tail.
  const std::string pieces[] = {"",          std::string(1, '\0'), "\xc3\xa9", "\xe2\x82\xac",
                                "\xf0\x9f\x98\x80", "\xff",               "\xc3",     "\xed\xa0\x80",
                                "\xe0\x80\x80", "\xf4\x90\x80\x80",     "\x80",     "\xc0\xaf"};
  // The padding around a piece totals 20 bytes for offsets 0 to 6, 27 for 7 to 13 and 34 for 14 to
  // 20. The piece thus starts at each position of an eight-byte stride, and the bytes left after
  // the last full stride vary too.
  for (const std::string& piece : pieces) {
    for (std::size_t at = 0; at <= 20; ++at) {
      const std::string text = std::string(at, 'a') + piece + std::string(20 - at % 7, 'b');
      SCOPED_TRACE(testing::PrintToString(text));
      // The expected answer comes from two separate checks, a search for NUL and FirstInvalidUtf8,
      // which the combined copy has to match.
      const bool expected = text.find('\0') == std::string::npos &&
                            JsonWrapper::FirstInvalidUtf8(text.data(), text.size()) == std::string::npos;
      // The filler '#' occurs in none of the texts, so a byte that the copy skipped would show.
      // The buffer is sized beforehand because the function writes through a bare pointer.
      std::string copy(text.size(), '#');
      ASSERT_EQ(CopyUtf8WithoutNul(text.data(), text.size(), &copy[0]), expected);
      if (expected) {
        // The buffer is compared only on success; what it holds after a refusal is left open.
        EXPECT_EQ(copy, text);
      }
    }
  }
}

// Names are kept once and identified by address, so the tests compare pointers, not texts. The
// 64-byte name is the longest one accepted here.
TEST(StaticName, OneTextANameThatHoldsTheName) {
  const std::string names[] = {"tracker", "kora_event_type", "a~/b", "", std::string(64, 'n'),
                               "\xc3\xa9t\xc3\xa9"};
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    const std::string copy = name;  // another buffer, the same name
    const char* kept = StaticName(name.data(), name.size());
    ASSERT_NE(kept, nullptr);
    EXPECT_EQ(std::string(kept), name);
    // A different buffer with equal bytes must lead to the same pointer, so the lookup goes by
    // content and the kept text does not depend on the caller's buffer.
    EXPECT_EQ(StaticName(copy.data(), copy.size()), kept);
  }
  EXPECT_NE(StaticName("x", 1), StaticName("y", 1));
  EXPECT_NE(StaticName("ab", 2), StaticName("abc", 3));
  EXPECT_EQ(StaticName("abc", 2), StaticName("ab", 2));  // the length given, not the NUL
}

TEST(StaticName, KeepsNoNameHoldingANulNorALongOne) {
  // JsonCpp reads a static name up to its first NUL: such a name must be copied.
  EXPECT_EQ(StaticName("a\0b", 3), nullptr);
  // One byte more than the 64-byte name that is kept above. Null is the answer for a name that is
  // not kept, so callers must check for it.
  const std::string long_name(65, 'n');
  EXPECT_EQ(StaticName(long_name.data(), long_name.size()), nullptr);
}

TEST(StaticName, ThreadsKeepingTheSameNamesGetTheSameTexts) {
  constexpr int kThreads = 4, kNames = 200;
  // Sized before the threads start, so that the outer vector never moves and each thread appends
  // only to its own element. The test itself then needs no lock, and StaticName is the only shared
  // state.
  std::vector<std::vector<const char*>> kept(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // The index is captured by value because the loop goes on changing it while the thread runs.
    // The results are captured by reference and outlive the threads, which are joined below.
    threads.emplace_back([t, &kept] {
      for (int i = 0; i < kNames; ++i) {
        const std::string name = "threaded_name_" + std::to_string(i);
        kept[t].push_back(StaticName(name.data(), name.size()));
      }
    });
  }
  // The results may be read only once all threads have finished writing them.
  for (std::thread& thread : threads) thread.join();
  for (int i = 0; i < kNames; ++i) {
    ASSERT_NE(kept[0][i], nullptr);
    EXPECT_EQ(std::string(kept[0][i]), "threaded_name_" + std::to_string(i));
    // If two threads had each kept their own copy of a name, the texts would be equal but the
    // pointers would differ.
    for (int t = 1; t < kThreads; ++t) EXPECT_EQ(kept[t][i], kept[0][i]);
  }
}

}  // namespace
