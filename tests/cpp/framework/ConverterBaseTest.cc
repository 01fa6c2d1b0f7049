// The converter base: one entry point that refuses a null input.
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>

#include "framework/api/ConverterBase.hh"
#include "framework/api/NullInputException.hh"

namespace {

/// Doubles an int; throws for a negative one; counts its calls.
class DoublingConverter : public KORA::ConverterBase<int, long> {
 public:
  DoublingConverter() : KORA::ConverterBase<int, long>("DoublingConverter") {}
  // Mutable because _convert is const. It counts the calls that reach _convert, and since it goes
  // up before the sign check, a call that throws is counted too.
  mutable int calls = 0;

 protected:
  long* _convert(const int* input) const override {
    ++calls;
    if (*input < 0) {
      throw std::domain_error("negative input");
    }
    // The 2L makes the multiplication a long one, so where long is wider than int, doubling a
    // large int does not overflow. The caller owns the result, which is why the tests put it in a
    // unique_ptr.
    return new long(2L * *input);
  }
};

TEST(ConverterBase, NullInputIsRefusedNamingTheConverter) {
  const DoublingConverter converter;
  const KORA::IConverter<int, long>& interface = converter;
  // Pass 0 goes through convert() and pass 1 through the call operator, both on the interface
  // type, so neither entry point can skip the null check.
  for (int through_call_operator = 0; through_call_operator < 2; ++through_call_operator) {
    try {
      std::unique_ptr<long> out(through_call_operator ? interface(nullptr)
                                                      : interface.convert(nullptr));
      FAIL() << "nothing thrown";
    } catch (const KORA::NullInputException& exc) {
      EXPECT_STREQ(exc.what(), "The input to 'DoublingConverter' was a null pointer");
    }
  }
  // The refusal comes before _convert, which would otherwise dereference the null pointer.
  EXPECT_EQ(converter.calls, 0);
}

TEST(ConverterBase, ConvertsAndPassesFailuresUnchanged) {
  const DoublingConverter converter;
  const int input = 21;
  std::unique_ptr<long> by_convert(converter.convert(&input));
  std::unique_ptr<long> by_call(converter(&input));
  EXPECT_EQ(*by_convert, 42);
  EXPECT_EQ(*by_call, 42);
  EXPECT_EQ(input, 21);

  const int negative = -1;
  try {
    std::unique_ptr<long> out(converter(&negative));
    FAIL() << "nothing thrown";
  } catch (const std::domain_error& exc) {
    EXPECT_STREQ(exc.what(), "negative input");
  }
  // Two conversions that succeeded and one that threw: 2 + 1 = 3.
  EXPECT_EQ(converter.calls, 3);
}

}  // namespace
