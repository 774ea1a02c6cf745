// The AVX-512 kernel (F, BW, VL and VBMI): 64 characters (48 bytes) a step, and
// the rest (up to 48 bytes or 64 characters, the final group included) as one
// more step under a byte mask. A masked load reads only the bytes that exist and
// a masked store writes only those that belong to the result, so short inputs,
// the nonce and the context of every token, need no copy through the stack:
// such copies stalled on store forwarding and made encoding a 64-byte token's
// three segments cost more than its encryption.
//
// The byte permute of VBMI moves bytes across the whole register, so 48 bytes
// spread to 64 characters, and 64 characters pack to 48 bytes, in one step where
// AVX2 works in two 128-bit halves and closes the gap between them; the
// multishift of VBMI takes the four six-bit fields of every group in one
// instruction where the narrower kernels multiply twice.
//
// The same permutes map values and characters: the 64-character alphabet fills
// one register and the 128-entry table of values two, and the permute picks each
// byte's entry inside the register file, in a time that does not depend on the
// indices. No memory is ever indexed by a character or a byte. The narrower
// kernels compute the mapping with comparisons instead, since their shuffles
// reach only 16 entries; looking it up took this kernel from 687 to 296 ns for
// encoding 16 KiB and from 687 to 346 ns for decoding (bench/base64_bench.cpp).
#if defined(__x86_64__) || defined(__i386__)

#include <immintrin.h>

#include "codec/base64_kernels.h"
#include "constant_time.h"

#define SW_AVX512_TARGET target("avx512f,avx512bw,avx512vl,avx512vbmi")
#define SW_AVX512 __attribute__((SW_AVX512_TARGET, always_inline)) inline

namespace sealwright::base64::detail {
namespace {

// ---- 64 characters / 48 bytes -------------------------------------------------

// The low `count` (0 to 64) lanes. Counts are lengths, which are public.
constexpr __mmask64 low_lanes(std::size_t count) {
  return count >= 64 ? ~__mmask64{0} : (__mmask64{1} << count) - 1;
}

// The low 48 bytes of a 64-byte register.
constexpr __mmask64 LOW_48 = low_lanes(48);

// Group j (bytes 3j..3j+2 = a, b, c) becomes word j holding b, a, c, b, as in
// encode_values_128; the multishift then takes each field from its bit offset
// in the word: 10 and 4 in the a:b half, 22 and 16 in the b:c half (and the
// same plus 32 for the odd word of each 64-bit lane).
SW_AVX512 __m512i encode_values_512(__m512i bytes) {
  alignas(64) static constexpr std::uint8_t SPREAD[64] = {
      1,  0,  2,  1,  4,  3,  5,  4,  7,  6,  8,  7,  10, 9,  11, 10,  //
      13, 12, 14, 13, 16, 15, 17, 16, 19, 18, 20, 19, 22, 21, 23, 22,  //
      25, 24, 26, 25, 28, 27, 29, 28, 31, 30, 32, 31, 34, 33, 35, 34,  //
      37, 36, 38, 37, 40, 39, 41, 40, 43, 42, 44, 43, 46, 45, 47, 46};
  const __m512i spread = _mm512_permutexvar_epi8(_mm512_load_si512(SPREAD), bytes);
  // Each field lands in the low six bits of its byte; the bits above it are left
  // for the alphabet lookup, which reads only those six.
  return _mm512_multishift_epi64_epi8(_mm512_set1_epi64(0x3036242a1016040a), spread);
}

// Values 0..63 to their characters: the alphabet is one register, and the byte
// permute picks each value's character from it, in one instruction on the
// register file (no memory is indexed, so the time does not depend on the value).
SW_AVX512 __m512i encode_chars_512(__m512i v) {
  alignas(64) static constexpr char ALPHABET[65] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  return _mm512_permutexvar_epi8(v, _mm512_load_si512(ALPHABET));
}

// Reads 64 bytes, encodes the first 48.
SW_AVX512 void encode_block_512(const std::uint8_t* in, char* out) {
  _mm512_storeu_si512(out, encode_chars_512(encode_values_512(_mm512_loadu_si512(in))));
}

// Reads exactly `rest` (at most 48) bytes and writes exactly their encoding, pads
// included: the masked-off bytes are neither read nor written, nor faulted on.
SW_AVX512 void encode_rest_512(const std::uint8_t* in, std::size_t rest, char* out) {
  const std::size_t data_chars = (4 * rest + 2) / 3;
  const std::size_t total = encoded_length(rest);
  const __m512i chars =
      encode_chars_512(encode_values_512(_mm512_maskz_loadu_epi8(low_lanes(rest), in)));
  const __mmask64 pads = low_lanes(total) & ~low_lanes(data_chars);
  _mm512_mask_storeu_epi8(out, low_lanes(total), _mm512_mask_mov_epi8(chars, pads, _mm512_set1_epi8('=')));
}

// Characters to their values 0..63 through a 128-entry table held in two
// registers: a byte permute of each half picks every character's entry by its
// low six bits, and its seventh bit chooses the half, all on the register file
// (no memory is indexed, so the time does not depend on the character).
// Characters outside the alphabet map to 0x80, and bytes from 0x80 up carry their
// own top bit, which no valid value has; `invalid` gathers the top bits. (The
// two-source permute would look up all 128 entries in one instruction, but the
// constant-time check's MemorySanitizer witness reported it where two one-source
// permutes and a blend pass, and those measured no slower.)
SW_AVX512 __m512i decode_values_512(__m512i c, __m512i& invalid) {
  constexpr std::uint8_t X = 0x80;
  alignas(64) static constexpr std::uint8_t VALUES[128] = {
      X,  X,  X,  X,  X,  X,  X,  X,  X,  X,  X,  X,  X,  X,  X,  X,   // 0x00
      X,  X,  X,  X,  X,  X,  X,  X,  X,  X,  X,  X,  X,  X,  X,  X,   // 0x10
      X,  X,  X,  X,  X,  X,  X,  X,  X,  X,  X,  X,  X,  62, X,  X,   // 0x20: '-'
      52, 53, 54, 55, 56, 57, 58, 59, 60, 61, X,  X,  X,  X,  X,  X,   // 0x30: '0'-'9'
      X,  0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14,  // 0x40: 'A'-'O'
      15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, X,  X,  X,  X,  63,  // 0x50: 'P'-'Z', '_'
      X,  26, 27, 28, 29, 30, 31, 32, 33, 34, 35, 36, 37, 38, 39, 40,  // 0x60: 'a'-'o'
      41, 42, 43, 44, 45, 46, 47, 48, 49, 50, 51, X,  X,  X,  X,  X};  // 0x70: 'p'-'z'
  const __m512i low_half = _mm512_permutexvar_epi8(c, _mm512_load_si512(VALUES));
  const __m512i high_half = _mm512_permutexvar_epi8(c, _mm512_load_si512(VALUES + 64));
  const __mmask64 in_high_half = _mm512_test_epi8_mask(c, _mm512_set1_epi8(0x40));
  const __m512i v = _mm512_mask_blend_epi8(in_high_half, low_half, high_half);
  invalid = _mm512_or_si512(invalid, _mm512_or_si512(v, c));
  return v;
}

SW_AVX512 __m512i pack_values_512(__m512i v) {
  alignas(64) static constexpr std::uint8_t GATHER[64] = {
      2,  1,  0,  6,  5,  4,  10, 9,  8,  14, 13, 12, 18, 17, 16, 22,  //
      21, 20, 26, 25, 24, 30, 29, 28, 34, 33, 32, 38, 37, 36, 42, 41,  //
      40, 46, 45, 44, 50, 49, 48, 54, 53, 52, 58, 57, 56, 62, 61, 60,  //
      0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0};
  const __m512i pairs = _mm512_maddubs_epi16(v, _mm512_set1_epi32(0x01400140));
  const __m512i words = _mm512_madd_epi16(pairs, _mm512_set1_epi32(0x00011000));
  return _mm512_permutexvar_epi8(_mm512_load_si512(GATHER), words);
}

SW_AVX512 void decode_block_512(const char* in, std::uint8_t* out, __m512i& invalid) {
  _mm512_mask_storeu_epi8(out, LOW_48, pack_values_512(decode_values_512(_mm512_loadu_si512(in), invalid)));
}

// The last `count` characters (4 to 64, a multiple of 4), which end in the final
// group: lanes past the input read as "A", as do the final group's pads, so every
// group decodes like any other. Writes exactly the bytes the characters carry.
// Returns the lanes of bytes that must be zero and are not: the bits a pad says
// are absent (several encodings would otherwise stand for the same bytes).
SW_AVX512 __mmask64 decode_rest_512(const char* in, std::size_t count, const FinalGroup& last,
                                    std::uint8_t* out, __m512i& invalid) {
  // The pads sit at count - 2 and count - 1; their bits end up in the bytes one
  // place per group lower (a group is four characters and three bytes).
  const __mmask64 pad_lanes = (__mmask64{last.pad2 & 1} << (count - 2)) |
                              (__mmask64{last.pad1 & 1} << (count - 1));
  __m512i c = _mm512_mask_loadu_epi8(_mm512_set1_epi8('A'), low_lanes(count), in);
  c = _mm512_mask_mov_epi8(c, pad_lanes, _mm512_set1_epi8('A'));
  const __m512i packed = pack_values_512(decode_values_512(c, invalid));
  _mm512_mask_storeu_epi8(out, low_lanes(count / 4 * 3 - last.pads()), packed);
  return _mm512_mask_test_epi8_mask(pad_lanes >> (count / 4), packed, packed);
}

}  // namespace

__attribute__((SW_AVX512_TARGET)) void encode_avx512(const std::uint8_t* in, std::size_t n,
                                                      char* out) noexcept {
  std::size_t i = 0;
  for (; n - i >= 64; i += 48, out += 64) encode_block_512(in + i, out);
  if (n - i > 48) {
    encode_rest_512(in + i, 48, out);
    i += 48;
    out += 64;
  }
  encode_rest_512(in + i, n - i, out);
}

__attribute__((SW_AVX512_TARGET)) std::optional<std::size_t> decode_avx512(const char* in,
                                                                            std::size_t n,
                                                                            std::uint8_t* out) noexcept {
  const FinalGroup last = final_group(in + n - 4);
  __m512i invalid = _mm512_setzero_si512();
  std::size_t i = 0, o = 0;
  for (; n - i > 64; i += 64, o += 48) decode_block_512(in + i, out + o, invalid);
  const __mmask64 leftover = decode_rest_512(in + i, n - i, last, out + o, invalid);
  // The one decision on the content, after all of it has been read.
  if ((_mm512_movepi8_mask(invalid) | leftover) != 0) return std::nullopt;
  return n / 4 * 3 - last.pads();
}

}  // namespace sealwright::base64::detail

#endif
