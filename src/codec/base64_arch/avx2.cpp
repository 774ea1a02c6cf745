// The AVX2 kernel: 32 characters (24 bytes) a step, then the SSSE3 blocks and
// tails for what is left.
#if defined(__x86_64__) || defined(__i386__)

#include <immintrin.h>

#include "codec/base64_kernels.h"
#include "ssse3_blocks.h"

// Helpers are inlined into the target("avx2") entry points, so AVX2 instructions sit only in
// functions base64.cpp calls after the CPU check.
#define SW_AVX2 __attribute__((target("avx2"), always_inline)) inline

namespace sealwright::base64::detail {
namespace {

// ---- 32 characters / 24 bytes -------------------------------------------------

SW_AVX2 __m256i encode_values_256(__m256i bytes) {
  // Same spread as encode_values_128, done per 128-bit lane, since the shuffle cannot cross lanes.
  const __m256i spread = _mm256_shuffle_epi8(
      bytes, _mm256_setr_epi8(1, 0, 2, 1, 4, 3, 5, 4, 7, 6, 8, 7, 10, 9, 11, 10,  //
                              1, 0, 2, 1, 4, 3, 5, 4, 7, 6, 8, 7, 10, 9, 11, 10));
  // mulhi by 64 and 1024 shifts right by 10 and 6, dropping the first field of a:b into byte 0 and
  // the third field of b:c into byte 2.
  const __m256i first_third = _mm256_mulhi_epu16(
      _mm256_and_si256(spread, _mm256_set1_epi32(0x0FC0FC00)), _mm256_set1_epi32(0x04000040));
  // mullo by 16 and 256 shifts left by 4 and 8, raising the second field into byte 1 and the
  // fourth into byte 2's neighbour, byte 3.
  const __m256i second_fourth = _mm256_mullo_epi16(
      _mm256_and_si256(spread, _mm256_set1_epi32(0x003F03F0)), _mm256_set1_epi32(0x01000010));
  return _mm256_or_si256(first_third, second_fourth);
}

SW_AVX2 __m256i encode_chars_256(__m256i v) {
  // For value 62: 65 + 62 + 6 - 75 - 13 = 45, which is '-'; byte sums wrap mod 256, and values
  // stay at most 63, so the signed compares are exact.
  __m256i c = _mm256_add_epi8(v, _mm256_set1_epi8('A'));
  c = _mm256_add_epi8(c, _mm256_and_si256(_mm256_cmpgt_epi8(v, _mm256_set1_epi8(25)), _mm256_set1_epi8(6)));
  c = _mm256_sub_epi8(c, _mm256_and_si256(_mm256_cmpgt_epi8(v, _mm256_set1_epi8(51)), _mm256_set1_epi8(75)));
  c = _mm256_sub_epi8(c, _mm256_and_si256(_mm256_cmpgt_epi8(v, _mm256_set1_epi8(61)), _mm256_set1_epi8(13)));
  return _mm256_add_epi8(c, _mm256_and_si256(_mm256_cmpgt_epi8(v, _mm256_set1_epi8(62)), _mm256_set1_epi8(49)));
}

// Reads 28 bytes, encodes the first 24: each 128-bit lane gets 12 of them.
SW_AVX2 void encode_block_256(const std::uint8_t* in, char* out) {
  const __m256i bytes = _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(in + 12),
                                            reinterpret_cast<const __m128i*>(in));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), encode_chars_256(encode_values_256(bytes)));
}

SW_AVX2 __m256i decode_values_256(__m256i c, __m256i& invalid) {
  // For 'Z' (90): 90 + 63 wraps to -103, below -102, so it counts as upper; '[' gives -102 and
  // fails.
  const __m256i upper =
      _mm256_cmpgt_epi8(_mm256_set1_epi8(-128 + 26), _mm256_add_epi8(c, _mm256_set1_epi8(128 - 'A')));
  const __m256i lower =
      _mm256_cmpgt_epi8(_mm256_set1_epi8(-128 + 26), _mm256_add_epi8(c, _mm256_set1_epi8(128 - 'a')));
  const __m256i digit =
      _mm256_cmpgt_epi8(_mm256_set1_epi8(-128 + 10), _mm256_add_epi8(c, _mm256_set1_epi8(128 - '0')));
  const __m256i dash = _mm256_cmpeq_epi8(c, _mm256_set1_epi8('-'));
  const __m256i underscore = _mm256_cmpeq_epi8(c, _mm256_set1_epi8('_'));
  const __m256i offset = _mm256_or_si256(
      _mm256_or_si256(_mm256_and_si256(upper, _mm256_set1_epi8(-'A')),
                      _mm256_and_si256(lower, _mm256_set1_epi8(26 - 'a'))),
      _mm256_or_si256(_mm256_and_si256(digit, _mm256_set1_epi8(52 - '0')),
                      _mm256_or_si256(_mm256_and_si256(dash, _mm256_set1_epi8(62 - '-')),
                                      _mm256_and_si256(underscore, _mm256_set1_epi8(63 - '_')))));
  // Flags accumulate over every block and are tested only in finish_decode, so the loop never
  // branches on content.
  invalid = _mm256_or_si256(invalid, _mm256_cmpeq_epi8(offset, _mm256_setzero_si256()));
  return _mm256_add_epi8(c, offset);
}

SW_AVX2 void decode_block_256(const char* in, std::uint8_t* out, __m256i& invalid) {
  const __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in));
  const __m256i v = decode_values_256(c, invalid);
  // maddubs forms a*64+b and c*64+d in each 16-bit half; madd weights them by 4096 and 1, leaving
  // the 24-bit value a<<18|b<<12|c<<6|d per word.
  const __m256i pairs = _mm256_maddubs_epi16(v, _mm256_set1_epi32(0x01400140));
  const __m256i words = _mm256_madd_epi16(pairs, _mm256_set1_epi32(0x00011000));
  const __m256i lanes = _mm256_shuffle_epi8(
      words, _mm256_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1,  //
                              2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1));
  // Closes the gap between the lanes: bytes 0..23 are the output.
  const __m256i packed = _mm256_permutevar8x32_epi32(lanes, _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 3, 7));
  // Exactly 24 bytes are written, as 16 plus 8.
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm256_castsi256_si128(packed));
  _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 16), _mm256_extracti128_si256(packed, 1));
}
}  // namespace

__attribute__((target("avx2"))) void encode_avx2(const std::uint8_t* in, std::size_t n,
                                                 char* out) noexcept {
  std::size_t i = 0;
  // The 28-byte bound covers the 16-byte load at in + 12; what is left goes to 12-byte SSSE3
  // blocks and then encode_tail.
  for (; n - i >= 28; i += 24, out += 32) encode_block_256(in + i, out);
  for (; n - i >= 16; i += 12, out += 16) encode_block_128(in + i, out);
  encode_tail(in, n, i, out);
}

__attribute__((target("avx2"))) std::optional<std::size_t> decode_avx2(const char* in, std::size_t n,
                                                                        std::uint8_t* out) noexcept {
  // body excludes the final group, so the blocks see only pad-free groups; finish_decode handles
  // the end.
  const FinalGroup last = final_group(in + n - 4);
  const std::size_t body = n - 4;
  __m256i invalid = _mm256_setzero_si256();
  std::size_t i = 0, o = 0;
  for (; body - i >= 32; i += 32, o += 24) decode_block_256(in + i, out + o, invalid);
  // Both lanes' flags fold into one register, which the SSSE3 blocks and finish_decode keep
  // accumulating into.
  __m128i invalid_128 = _mm_or_si128(_mm256_castsi256_si128(invalid), _mm256_extracti128_si256(invalid, 1));
  for (; body - i >= 16; i += 16, o += 12) decode_block_128(in + i, out + o, invalid_128);
  return finish_decode(in, n, last, out, invalid_128);
}

}  // namespace sealwright::base64::detail

#endif
