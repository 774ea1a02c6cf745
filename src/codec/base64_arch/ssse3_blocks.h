// The 16-character (12-byte) building blocks of the x86 kernels and the tails
// they share: ssse3.cpp runs on them alone, avx2.cpp after its 32-character
// blocks. Compiled for SSSE3 through target attributes, so the build needs no
// -march flag and the library still runs on any x86-64; base64.cpp calls a
// kernel only once the CPU has confirmed support.
//
// Characters are classified by byte-wise comparisons and mapped by adding masked
// offsets, the same arithmetic as the scalar helpers, so no character or byte
// selects a table entry. Shuffle controls are constants, or for the tail chosen
// by the input length, which is public.
#pragma once

#include <immintrin.h>

#include <cstring>

#include "constant_time.h"

#define SW_SSSE3 __attribute__((target("ssse3"), always_inline)) inline

namespace sealwright::base64::detail {

// ---- 16 characters / 12 bytes -------------------------------------------------

// Groups of three bytes, at 0..11, spread to one 32-bit word each as the bytes
// b, a, c, b: the 16-bit halves are then a:b and b:c, from which one multiply
// each moves the four six-bit fields into the four bytes of the word.
SW_SSSE3 __m128i encode_values_128(__m128i bytes) {
  const __m128i spread =
      _mm_shuffle_epi8(bytes, _mm_setr_epi8(1, 0, 2, 1, 4, 3, 5, 4, 7, 6, 8, 7, 10, 9, 11, 10));
  const __m128i first_third =
      _mm_mulhi_epu16(_mm_and_si128(spread, _mm_set1_epi32(0x0FC0FC00)), _mm_set1_epi32(0x04000040));
  const __m128i second_fourth =
      _mm_mullo_epi16(_mm_and_si128(spread, _mm_set1_epi32(0x003F03F0)), _mm_set1_epi32(0x01000010));
  return _mm_or_si128(first_third, second_fourth);
}

// Values are 0..63, so the signed byte comparisons are exact.
SW_SSSE3 __m128i encode_chars_128(__m128i v) {
  __m128i c = _mm_add_epi8(v, _mm_set1_epi8('A'));
  c = _mm_add_epi8(c, _mm_and_si128(_mm_cmpgt_epi8(v, _mm_set1_epi8(25)), _mm_set1_epi8(6)));
  c = _mm_sub_epi8(c, _mm_and_si128(_mm_cmpgt_epi8(v, _mm_set1_epi8(51)), _mm_set1_epi8(75)));
  c = _mm_sub_epi8(c, _mm_and_si128(_mm_cmpgt_epi8(v, _mm_set1_epi8(61)), _mm_set1_epi8(13)));
  return _mm_add_epi8(c, _mm_and_si128(_mm_cmpgt_epi8(v, _mm_set1_epi8(62)), _mm_set1_epi8(49)));
}

// Reads 16 bytes, encodes the first 12.
SW_SSSE3 void encode_block_128(const std::uint8_t* in, char* out) {
  const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), encode_chars_128(encode_values_128(bytes)));
}

// Each run [lo, hi] is moved to the bottom of the signed byte range, so one signed
// comparison tests both of its bounds; bytes outside the run wrap above it. The
// offset that maps a character to its value is never zero inside the alphabet,
// so a zero offset is what marks a character outside it.
SW_SSSE3 __m128i decode_values_128(__m128i c, __m128i& invalid) {
  const __m128i upper = _mm_cmpgt_epi8(_mm_set1_epi8(-128 + 26), _mm_add_epi8(c, _mm_set1_epi8(128 - 'A')));
  const __m128i lower = _mm_cmpgt_epi8(_mm_set1_epi8(-128 + 26), _mm_add_epi8(c, _mm_set1_epi8(128 - 'a')));
  const __m128i digit = _mm_cmpgt_epi8(_mm_set1_epi8(-128 + 10), _mm_add_epi8(c, _mm_set1_epi8(128 - '0')));
  const __m128i dash = _mm_cmpeq_epi8(c, _mm_set1_epi8('-'));
  const __m128i underscore = _mm_cmpeq_epi8(c, _mm_set1_epi8('_'));
  // The runs are disjoint, so at most one offset survives its mask.
  const __m128i offset = _mm_or_si128(
      _mm_or_si128(_mm_and_si128(upper, _mm_set1_epi8(-'A')), _mm_and_si128(lower, _mm_set1_epi8(26 - 'a'))),
      _mm_or_si128(_mm_and_si128(digit, _mm_set1_epi8(52 - '0')),
                   _mm_or_si128(_mm_and_si128(dash, _mm_set1_epi8(62 - '-')),
                                _mm_and_si128(underscore, _mm_set1_epi8(63 - '_')))));
  invalid = _mm_or_si128(invalid, _mm_cmpeq_epi8(offset, _mm_setzero_si128()));
  return _mm_add_epi8(c, offset);
}

// Four six-bit values per 32-bit word become one 24-bit number, whose bytes are
// then put in order and the words packed into the low 12 bytes.
SW_SSSE3 __m128i pack_values_128(__m128i v) {
  const __m128i pairs = _mm_maddubs_epi16(v, _mm_set1_epi32(0x01400140));
  const __m128i words = _mm_madd_epi16(pairs, _mm_set1_epi32(0x00011000));
  return _mm_shuffle_epi8(words, _mm_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1));
}

// Writes exactly 12 bytes: the output has no room to spare after the last group.
SW_SSSE3 void store_12(std::uint8_t* out, __m128i packed) {
  _mm_storel_epi64(reinterpret_cast<__m128i*>(out), packed);
  const auto high = static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(packed, 8)));
  std::memcpy(out + 8, &high, 4);
}

SW_SSSE3 void decode_block_128(const char* in, std::uint8_t* out, __m128i& invalid) {
  const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
  store_12(out, pack_values_128(decode_values_128(c, invalid)));
}
// ---- Tails ---------------------------------------------------------------------

// Shuffle controls for moving the last bytes of a 16-byte load to its front:
// entries from 16 on have the top bit set, which makes the shuffle write zero.
inline constexpr std::int8_t FRONT[32] = {
    0,    1,    2,    3,    4,    5,    6,    7,    8,    9,    10,   11,   12,   13,   14,   15,
    -128, -128, -128, -128, -128, -128, -128, -128, -128, -128, -128, -128, -128, -128, -128, -128,
};

// The bytes after the loops (fewer than 16) encode from a 16-byte window that
// ends where the input ends: a shuffle keeps them and zeroes the rest. Only
// inputs shorter than the window go through a copy.
SW_SSSE3 void encode_tail(const std::uint8_t* in, std::size_t n, std::size_t done, char* out) {
  const std::size_t rest = n - done;
  if (rest == 0) return;
  __m128i bytes;
  if (n >= 16) {
    bytes = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + n - 16)),
                             _mm_loadu_si128(reinterpret_cast<const __m128i*>(FRONT + 16 - rest)));
  } else {
    std::uint8_t copy[16] = {};
    std::memcpy(copy, in + done, rest);
    bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(copy));
  }
  alignas(16) char chars[32];
  _mm_store_si128(reinterpret_cast<__m128i*>(chars), encode_chars_128(encode_values_128(bytes)));
  if (rest > 12) {
    _mm_store_si128(reinterpret_cast<__m128i*>(chars + 16),
                    encode_chars_128(encode_values_128(_mm_srli_si128(bytes, 12))));
  }
  copy_encoded_tail(chars, rest, out);
}

// The last 16 characters go through the same vector code once more, with the
// pads swapped for "A". The window overlaps groups the loops have decoded; they
// decode to the same bytes again. Only inputs shorter than the window are copied,
// behind a run of "A" that decodes to bytes nobody keeps.
SW_SSSE3 std::optional<std::size_t> finish_decode(const char* in, std::size_t n, const FinalGroup& last,
                                                  std::uint8_t* out, __m128i invalid) {
  // All-ones in the bytes of the window's last word that hold a pad.
  const auto pad_word = static_cast<std::int16_t>((last.pad2 & 0x00FF) | (last.pad1 & 0xFF00));
  const __m128i pads = _mm_insert_epi16(_mm_setzero_si128(), pad_word, 7);
  __m128i c;
  std::size_t skipped = 0;  // decoded bytes in front of the input
  if (n >= 16) {
    c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + n - 16));
    out += (n - 16) / 4 * 3;
  } else {
    char copy[16];
    std::memset(copy, 'A', 16 - n);
    std::memcpy(copy + 16 - n, in, n);
    c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(copy));
    skipped = (16 - n) / 4 * 3;
  }
  c = _mm_or_si128(_mm_andnot_si128(pads, c), _mm_and_si128(pads, _mm_set1_epi8('A')));
  const __m128i packed = pack_values_128(decode_values_128(c, invalid));
  // The final group's bytes sit four places lower than its characters did.
  invalid = _mm_or_si128(invalid, _mm_and_si128(packed, _mm_srli_si128(pads, 4)));
  alignas(16) std::uint8_t bytes[16];
  _mm_store_si128(reinterpret_cast<__m128i*>(bytes), packed);
  const std::size_t keep = 12 - skipped - last.pads();
  if (n >= 16) {
    // 10 to 12 bytes, as two 8-byte moves that overlap.
    std::memcpy(out, bytes, 8);
    std::memcpy(out + keep - 8, bytes + keep - 8, 8);
  } else {
    std::memcpy(out, bytes + skipped, keep);
  }
  // The one decision on the content, after all of it has been read.
  if (_mm_movemask_epi8(_mm_cmpeq_epi8(invalid, _mm_setzero_si128())) != 0xFFFF) return std::nullopt;
  return n / 4 * 3 - last.pads();
}

}  // namespace sealwright::base64::detail
