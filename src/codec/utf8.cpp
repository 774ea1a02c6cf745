#include "utf8.h"

#include <array>
#include <bit>
#include <cstring>

#if defined(__SSE2__)
#include <immintrin.h>
#endif

namespace sealwright {
namespace {

// Plaintexts are overwhelmingly ASCII, so the common case is settled by a block
// scan that only has to say where the first byte with the high bit set is.
#if defined(__SSE2__)

inline unsigned high_bits(const std::uint8_t* p) noexcept {
  return static_cast<unsigned>(
      _mm_movemask_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))));
}

// How many leading 128-byte blocks of p[0, n) are all ASCII, in bytes: twice the
// stride of the SSE2 loop below, which makes the check of a 16 KiB ASCII plaintext
// about a quarter faster (Stage/utf8_ascii in bench/stages_bench.cpp). Four
// 64-byte registers a step measured slower than this.
__attribute__((target("avx2"))) std::size_t ascii_blocks_avx2(const std::uint8_t* p,
                                                              std::size_t n) noexcept {
  std::size_t i = 0;
  for (; n - i >= 128; i += 128) {
    const auto* v = reinterpret_cast<const __m256i*>(p + i);
    const __m256i any = _mm256_or_si256(_mm256_or_si256(_mm256_loadu_si256(v), _mm256_loadu_si256(v + 1)),
                                        _mm256_or_si256(_mm256_loadu_si256(v + 2), _mm256_loadu_si256(v + 3)));
    if (_mm256_movemask_epi8(any) != 0) break;
  }
  return i;
}

// Whether the CPU (and its operating system) runs the AVX2 scan.
bool runs_avx2() noexcept {
  static const bool runs = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
  }();
  return runs;
}

// Offset of the first byte >= 0x80 in p[0, n), or n.
std::size_t ascii_run(const std::uint8_t* p, std::size_t n) noexcept {
  // The wide scan only skips what is plainly ASCII; the loops below find the
  // exact position from where it stopped.
  std::size_t i = n >= 256 && runs_avx2() ? ascii_blocks_avx2(p, n) : 0;
  // Four loads folded into one test keep the loop at one branch per 64 bytes;
  // the exact position is only worked out once something was found.
  for (; n - i >= 64; i += 64) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i + 16));
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i + 32));
    const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i + 48));
    if (_mm_movemask_epi8(_mm_or_si128(_mm_or_si128(a, b), _mm_or_si128(c, d))) != 0) {
      const std::uint64_t mask =
          static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(a))) |
          static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(b))) << 16 |
          static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(c))) << 32 |
          static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(d))) << 48;
      return i + static_cast<std::size_t>(std::countr_zero(mask));
    }
  }
  for (; n - i >= 16; i += 16) {
    if (const unsigned mask = high_bits(p + i); mask != 0) {
      return i + static_cast<std::size_t>(std::countr_zero(mask));
    }
  }
  if (i == n) return n;
  if (n >= 16) {
    // One overlapping load covers the tail; the bytes it re-reads are already
    // known to be ASCII, so they cannot contribute a bit to the mask.
    const unsigned mask = high_bits(p + n - 16);
    return mask == 0 ? n : n - 16 + static_cast<std::size_t>(std::countr_zero(mask));
  }
  for (; i < n; ++i) {
    if (p[i] >= 0x80) return i;
  }
  return n;
}

#else

std::size_t ascii_run(const std::uint8_t* p, std::size_t n) noexcept {
  constexpr std::uint64_t HIGH = 0x8080808080808080u;
  std::size_t i = 0;
  for (; n - i >= 16; i += 16) {
    std::uint64_t w0;
    std::uint64_t w1;
    std::memcpy(&w0, p + i, 8);
    std::memcpy(&w1, p + i + 8, 8);
    if (((w0 | w1) & HIGH) != 0) break;
  }
  for (; n - i >= 8; i += 8) {
    std::uint64_t w;
    std::memcpy(&w, p + i, 8);
    if (const std::uint64_t high = w & HIGH; high != 0) {
      const int bit = std::endian::native == std::endian::little ? std::countr_zero(high)
                                                                 : std::countl_zero(high);
      return i + static_cast<std::size_t>(bit / 8);
    }
  }
  for (; i < n; ++i) {
    if (p[i] >= 0x80) return i;
  }
  return n;
}

#endif

// Whether the next 16 bytes are all ASCII: the cue to go back to the block scan.
inline bool ascii16(const std::uint8_t* p) noexcept {
#if defined(__SSE2__)
  return high_bits(p) == 0;
#else
  std::uint64_t w0;
  std::uint64_t w1;
  std::memcpy(&w0, p, 8);
  std::memcpy(&w1, p + 8, 8);
  return ((w0 | w1) & 0x8080808080808080u) == 0;
#endif
}

// The well-formedness rules as a deterministic automaton. Each state is a shift
// amount and each byte's row packs, at every state's shift, the state that byte
// leads to, so a step is one load that does not depend on the state and one
// shift that does: about a cycle a byte with no branches, whatever the mix of
// sequence lengths. The narrowed second-byte ranges after E0, ED, F0 and F4 are
// what exclude overlong forms, surrogates and code points above U+10FFFF.
//
// REJECT is 0 and no row puts anything in bits 0..5, so once rejected the
// automaton stays rejected and a whole block can be checked at its end.
enum State : unsigned {
  REJECT = 0,
  ACCEPT = 6,
  NEED_1 = 12,  // one continuation byte still to come
  NEED_2 = 18,
  NEED_3 = 24,
  AFTER_E0 = 30,  // next byte A0..BF
  AFTER_ED = 36,  // next byte 80..9F
  AFTER_F0 = 42,  // next byte 90..BF
  AFTER_F4 = 48,  // next byte 80..8F
};

constexpr std::array<std::uint64_t, 256> ROWS = [] {
  std::array<std::uint64_t, 256> rows{};
  auto on = [&rows](State from, unsigned low, unsigned high, State to) {
    for (unsigned b = low; b <= high; ++b) rows[b] |= std::uint64_t{to} << from;
  };
  on(ACCEPT, 0x00, 0x7F, ACCEPT);
  on(ACCEPT, 0xC2, 0xDF, NEED_1);
  on(ACCEPT, 0xE0, 0xE0, AFTER_E0);
  on(ACCEPT, 0xE1, 0xEC, NEED_2);
  on(ACCEPT, 0xED, 0xED, AFTER_ED);
  on(ACCEPT, 0xEE, 0xEF, NEED_2);
  on(ACCEPT, 0xF0, 0xF0, AFTER_F0);
  on(ACCEPT, 0xF1, 0xF3, NEED_3);
  on(ACCEPT, 0xF4, 0xF4, AFTER_F4);
  on(NEED_1, 0x80, 0xBF, ACCEPT);
  on(NEED_2, 0x80, 0xBF, NEED_1);
  on(NEED_3, 0x80, 0xBF, NEED_2);
  on(AFTER_E0, 0xA0, 0xBF, NEED_1);
  on(AFTER_ED, 0x80, 0x9F, NEED_1);
  on(AFTER_F0, 0x90, 0xBF, NEED_2);
  on(AFTER_F4, 0x80, 0x8F, NEED_2);
  return rows;
}();

inline std::uint64_t step(std::uint64_t state, std::uint8_t byte) noexcept {
  return ROWS[byte] >> (state & 63);
}

inline unsigned current(std::uint64_t state) noexcept { return static_cast<unsigned>(state & 63); }

// The exact result for p[i, n), where i is a character boundary. Runs byte by
// byte, remembering where the sequence in progress began, so it is only used on
// the short stretch where the block loop saw a rejection, and on the tail.
Utf8Check locate(const std::uint8_t* p, std::size_t n, std::size_t i) noexcept {
  std::uint64_t state = ACCEPT;
  std::size_t start = i;
  for (; i < n; ++i) {
    if (current(state) == ACCEPT) start = i;
    state = step(state, p[i]);
    if (current(state) == REJECT) {
      // The bytes before i in this sequence were acceptable; the sequence is
      // taken as those bytes, or as the lone byte if it could not start one.
      return {start, static_cast<std::uint8_t>(i == start ? 1 : i - start)};
    }
  }
  if (current(state) == ACCEPT) return {n, 0};
  return {start, Utf8Check::INCOMPLETE};
}

}  // namespace

Utf8Check check_utf8(std::span<const std::uint8_t> bytes) noexcept {
  const std::uint8_t* const p = bytes.data();
  const std::size_t n = bytes.size();
  std::size_t i = 0;
  for (;;) {
    i += ascii_run(p + i, n - i);
    if (i == n) return {n, 0};
    // The last place known to start a character, from where locate() can
    // reconstruct the exact error if the automaton rejects.
    std::size_t boundary = i;
    std::uint64_t state = ACCEPT;
    bool back_to_ascii = false;
    while (n - i >= 16 && !back_to_ascii) {
      for (std::size_t k = 0; k < 16; ++k) state = step(state, p[i + k]);
      i += 16;
      const unsigned now = current(state);
      if (now == REJECT) return locate(p, n, boundary);
      if (now == ACCEPT) {
        boundary = i;
        back_to_ascii = n - i >= 16 && ascii16(p + i);
      }
    }
    if (!back_to_ascii) return locate(p, n, boundary);
  }
}

}  // namespace sealwright
