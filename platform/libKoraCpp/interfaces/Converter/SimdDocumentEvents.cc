#include "platform/libKoraCpp/interfaces/Converter/SimdDocumentEvents.hh"

#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace KORA {
namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

/// Whether the "e-" or "E-" at `at` (its 'e') begins a negative exponent of
/// three digits or more.
bool LongNegativeExponent(const char* at, const char* end) {
  return end - at >= 5 && IsDigit(at[2]) && IsDigit(at[3]) && IsDigit(at[4]);
}

/// The scalar check of [c, end), which the blocks of 16 leave over.
bool ScalarMayHoldUnderflow(const char* c, const char* end, std::size_t& zeros) {
  for (; c < end; ++c) {
    if (*c == '0') {
      if (++zeros >= 16) return true;
      continue;
    }
    zeros = 0;
    if ((*c | 0x20) == 'e' && end - c >= 2 && c[1] == '-' && LongNegativeExponent(c, end)) return true;
  }
  return false;
}

}  // namespace

bool MayHoldUnderflow(const char* text, std::size_t size) {
  // Two hundred zeros in a row hold sixteen: looking for sixteen is enough.
  const char* c = text;
  const char* const end = text + size;
  std::size_t zeros = 0;
#if defined(__SSE2__)
  const __m128i zero = _mm_set1_epi8('0');
  const __m128i lower_e = _mm_set1_epi8('e');
  const __m128i minus = _mm_set1_epi8('-');
  const __m128i fold = _mm_set1_epi8(0x20);
  for (; end - c >= 17; c += 16) {
    const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(c));
    const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(c + 1));
    if (_mm_movemask_epi8(_mm_cmpeq_epi8(block, zero)) == 0xFFFF) return true;
    const int exponents = _mm_movemask_epi8(
        _mm_and_si128(_mm_cmpeq_epi8(_mm_or_si128(block, fold), lower_e), _mm_cmpeq_epi8(next, minus)));
    for (int bits = exponents; bits != 0; bits &= bits - 1) {
      if (LongNegativeExponent(c + __builtin_ctz(static_cast<unsigned>(bits)), end)) return true;
    }
  }
  // A number that underflows with an exponent above -100 has more than two hundred zeros after its
  // point, which hold a whole block.
#endif
  return ScalarMayHoldUnderflow(c, end, zeros);
}

}  // namespace KORA
