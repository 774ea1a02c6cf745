// Force-included (clang++ -include) ahead of the Base64 kernels in the
// MemorySanitizer build of tools/ctgrind. MemorySanitizer tracks which bits of a
// value derive from a poisoned (secret) byte, but clang 21 models some of what
// the vector kernels do only roughly:
//
// - the byte permute (vpermb), the variable byte shuffle (pshufb) and the
//   bit-field gather (vpmultishiftqb) it treats as lane-wise, so a secret byte
//   moved to another lane arrives clean;
// - the high half of a 16-bit multiply (pmulhuw) it treats like the low half,
//   and an addition as the union of its operands' poisoned bits, so the bits
//   carried upwards arrive clean; the kernels test exactly such carries;
// - the 512-bit multiply-adds (vpmaddubsw, vpmaddwd) it does not model at all:
//   it reports a secret operand as if it were a branch, and returns a clean result.
//
// All but the last would let a later branch on the result go unreported; the
// last makes every decode fail for a reason that is no leak. Each wrapper below
// computes the instruction's result as the original does, on its original
// operands, and then gives the result the shadow the instruction really implies:
// for the pure data movements, the same movement applied to a map of the
// operands' poisoned bytes; for the arithmetic, a whole output element is
// poisoned when any byte it is computed from is. None of them branches on or
// indexes by a value, and the kernels' own code is compiled unchanged around them.
// The check program proves the result: every output bit that carries secret bits
// must come back poisoned, so a gap left here fails the run.
#pragma once

#include <immintrin.h>
#include <sanitizer/msan_interface.h>

#include <cstddef>
#include <cstdint>

namespace sealwright::msan_shadow {

// 0xFF in `map` for every byte of `p` that has a poisoned bit, 0 elsewhere; the
// map itself is clean. Reading the shadow is not using the value.
inline void poison_map(const void* p, void* map, std::size_t n) noexcept {
  auto* out = static_cast<std::uint8_t*>(map);
  for (std::size_t i = 0; i < n; ++i) {
    out[i] = __msan_test_shadow(static_cast<const std::uint8_t*>(p) + i, 1) == -1 ? 0x00 : 0xFF;
  }
}

}  // namespace sealwright::msan_shadow

// Each wrapper: maps of the operands' poisoned bytes, the operands made clean so
// that the original instruction neither reports nor shapes the shadow, the
// original instruction, and the shadow set bit for bit from `shadow`.
#define SW_SHADOW_BEGIN(V, a, b)                                          \
  V a##_map, b##_map;                                                     \
  sealwright::msan_shadow::poison_map(&a, &a##_map, sizeof(V));           \
  sealwright::msan_shadow::poison_map(&b, &b##_map, sizeof(V));           \
  __msan_unpoison(&a, sizeof(V));                                         \
  __msan_unpoison(&b, sizeof(V))
#define SW_SHADOW_END(V, value, shadow)                                   \
  do {                                                                    \
    V shadow_ = (shadow);                                                 \
    __msan_partial_poison(&value, &shadow_, sizeof(V));                   \
    return value;                                                         \
  } while (0)

#define SW_SHADOW_FN(features) __attribute__((target(features), always_inline)) inline

namespace sealwright::msan_shadow {

// Data movements: the operand's map moves with it; a poisoned control byte
// poisons the output byte it selects for.
SW_SHADOW_FN("ssse3") __m128i shuffle_epi8(__m128i a, __m128i control) {
  SW_SHADOW_BEGIN(__m128i, a, control);
  __m128i value = _mm_shuffle_epi8(a, control);
  SW_SHADOW_END(__m128i, value, _mm_or_si128(_mm_shuffle_epi8(a_map, control), control_map));
}

SW_SHADOW_FN("avx512f,avx512bw,avx512vbmi") __m512i permutexvar_epi8(__m512i index, __m512i a) {
  SW_SHADOW_BEGIN(__m512i, index, a);
  __m512i value = _mm512_permutexvar_epi8(index, a);
  SW_SHADOW_END(__m512i, value, _mm512_or_si512(_mm512_permutexvar_epi8(index, a_map), index_map));
}

// Each output byte takes eight bits of its 64-bit lane: the same bits of the map
// are exactly the ones that came from poisoned bytes.
SW_SHADOW_FN("avx512f,avx512bw,avx512vbmi") __m512i multishift_epi64_epi8(__m512i control, __m512i a) {
  SW_SHADOW_BEGIN(__m512i, control, a);
  __m512i value = _mm512_multishift_epi64_epi8(control, a);
  SW_SHADOW_END(__m512i, value,
                _mm512_or_si512(_mm512_multishift_epi64_epi8(control, a_map), control_map));
}

// Byte additions: the sanitizer takes the union of the operands' poisoned bits,
// which misses the carries they send upwards; the top bit the kernels test after
// an addition is exactly such a carry. A byte is poisoned whole instead.
#define SW_SHADOW_BYTEWISE(features, V, name, op, or_op)                   \
  SW_SHADOW_FN(features) V name(V a, V b) {                                \
    SW_SHADOW_BEGIN(V, a, b);                                              \
    V value = op(a, b);                                                    \
    SW_SHADOW_END(V, value, or_op(a_map, b_map));                          \
  }
SW_SHADOW_BYTEWISE("sse2", __m128i, add_epi8, _mm_add_epi8, _mm_or_si128)
SW_SHADOW_BYTEWISE("sse2", __m128i, sub_epi8, _mm_sub_epi8, _mm_or_si128)
SW_SHADOW_BYTEWISE("avx2", __m256i, add_epi8_256, _mm256_add_epi8, _mm256_or_si256)
SW_SHADOW_BYTEWISE("avx2", __m256i, sub_epi8_256, _mm256_sub_epi8, _mm256_or_si256)
SW_SHADOW_BYTEWISE("avx512f,avx512bw", __m512i, add_epi8_512, _mm512_add_epi8, _mm512_or_si512)
SW_SHADOW_BYTEWISE("avx512f,avx512bw", __m512i, sub_epi8_512, _mm512_sub_epi8, _mm512_or_si512)
#undef SW_SHADOW_BYTEWISE

// The masked forms as the selection they are, which the sanitizer follows, of
// the addition above.
SW_SHADOW_FN("avx512f,avx512bw") __m512i mask_add_epi8(__m512i src, __mmask64 k, __m512i a, __m512i b) {
  return _mm512_mask_mov_epi8(src, k, add_epi8_512(a, b));
}
SW_SHADOW_FN("avx512f,avx512bw") __m512i mask_sub_epi8(__m512i src, __mmask64 k, __m512i a, __m512i b) {
  return _mm512_mask_mov_epi8(src, k, sub_epi8_512(a, b));
}

// Arithmetic: an output element is poisoned whole when any byte of the input
// elements it is computed from is (the same lanes of either operand).
SW_SHADOW_FN("sse2") __m128i mulhi_epu16(__m128i a, __m128i b) {
  SW_SHADOW_BEGIN(__m128i, a, b);
  __m128i value = _mm_mulhi_epu16(a, b);
  const __m128i clean = _mm_cmpeq_epi16(_mm_or_si128(a_map, b_map), _mm_setzero_si128());
  SW_SHADOW_END(__m128i, value, _mm_xor_si128(clean, _mm_set1_epi8(-1)));
}

SW_SHADOW_FN("avx2") __m256i mulhi_epu16_256(__m256i a, __m256i b) {
  SW_SHADOW_BEGIN(__m256i, a, b);
  __m256i value = _mm256_mulhi_epu16(a, b);
  const __m256i clean = _mm256_cmpeq_epi16(_mm256_or_si256(a_map, b_map), _mm256_setzero_si256());
  SW_SHADOW_END(__m256i, value, _mm256_xor_si256(clean, _mm256_set1_epi8(-1)));
}

// 16-bit outputs, each from the byte pair in its own lane.
SW_SHADOW_FN("avx512f,avx512bw") __m512i maddubs_epi16(__m512i a, __m512i b) {
  SW_SHADOW_BEGIN(__m512i, a, b);
  __m512i value = _mm512_maddubs_epi16(a, b);
  const __m512i any = _mm512_or_si512(a_map, b_map);
  SW_SHADOW_END(__m512i, value, _mm512_maskz_mov_epi16(_mm512_test_epi16_mask(any, any), _mm512_set1_epi8(-1)));
}

// 32-bit outputs, each from the two 16-bit elements in its own lane.
SW_SHADOW_FN("avx512f,avx512bw") __m512i madd_epi16(__m512i a, __m512i b) {
  SW_SHADOW_BEGIN(__m512i, a, b);
  __m512i value = _mm512_madd_epi16(a, b);
  const __m512i any = _mm512_or_si512(a_map, b_map);
  SW_SHADOW_END(__m512i, value, _mm512_maskz_mov_epi32(_mm512_test_epi32_mask(any, any), _mm512_set1_epi8(-1)));
}

}  // namespace sealwright::msan_shadow

#undef SW_SHADOW_BEGIN
#undef SW_SHADOW_END
#undef SW_SHADOW_FN

// From here on the kernels' calls reach the wrappers.
#define _mm_add_epi8 sealwright::msan_shadow::add_epi8
#define _mm_sub_epi8 sealwright::msan_shadow::sub_epi8
#define _mm256_add_epi8 sealwright::msan_shadow::add_epi8_256
#define _mm256_sub_epi8 sealwright::msan_shadow::sub_epi8_256
#define _mm512_add_epi8 sealwright::msan_shadow::add_epi8_512
#define _mm512_sub_epi8 sealwright::msan_shadow::sub_epi8_512
#define _mm512_mask_add_epi8 sealwright::msan_shadow::mask_add_epi8
#define _mm512_mask_sub_epi8 sealwright::msan_shadow::mask_sub_epi8
#define _mm_shuffle_epi8 sealwright::msan_shadow::shuffle_epi8
#define _mm512_permutexvar_epi8 sealwright::msan_shadow::permutexvar_epi8
#define _mm512_multishift_epi64_epi8 sealwright::msan_shadow::multishift_epi64_epi8
#define _mm_mulhi_epu16 sealwright::msan_shadow::mulhi_epu16
#define _mm256_mulhi_epu16 sealwright::msan_shadow::mulhi_epu16_256
#define _mm512_maddubs_epi16 sealwright::msan_shadow::maddubs_epi16
#define _mm512_madd_epi16 sealwright::msan_shadow::madd_epi16
