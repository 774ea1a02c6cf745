// Branch-free scalar building blocks shared by every Base64 kernel. Inputs are
// ciphertexts and attacker-chosen tokens, so no helper here may branch on a
// character or byte, or use one as an index: comparisons become all-ones or
// all-zero masks, and characters are mapped by adding masked offsets.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "codec/base64.h"

namespace sealwright::base64::detail {

// All-ones when lo <= x <= hi, zero otherwise; operands are below 2^31, lo > 0. Both
// differences wrap to a set top bit exactly when x is on the inside of that bound.
constexpr std::uint32_t ct_in_range(std::uint32_t x, std::uint32_t lo, std::uint32_t hi) noexcept {
  return 0u - (((lo - 1 - x) & (x - hi - 1)) >> 31);
}

constexpr std::uint32_t ct_eq(std::uint32_t x, std::uint32_t value) noexcept {
  return ct_in_range(x, value, value);
}

// All-ones when x > bound; operands are below 2^31.
constexpr std::uint32_t ct_gt(std::uint32_t x, std::uint32_t bound) noexcept {
  return 0u - ((bound - x) >> 31);
}

constexpr char ct_select(std::uint32_t mask, char if_set, char if_clear) noexcept {
  const auto a = static_cast<std::uint8_t>(if_set), b = static_cast<std::uint8_t>(if_clear);
  return static_cast<char>((a & mask) | (b & ~mask));
}

// The alphabet is five runs, each a fixed distance from its values; every run
// boundary the value has passed adds its correction to that distance.
constexpr char encode_char(std::uint32_t value) noexcept {
  std::uint32_t c = value + 'A';
  c += ct_gt(value, 25) & ('a' - 'A' - 26);
  c -= ct_gt(value, 51) & ('a' + 26 - '0');
  c -= ct_gt(value, 61) & ('0' + 10 - '-');
  c += ct_gt(value, 62) & ('_' - '-' - 1);
  return static_cast<char>(c);
}

// The six-bit value in the low bits, or 0x100 set (and no value) for a character
// outside the alphabet, "=" included: only the final group may carry pads, and
// final_group() takes them out before any kernel sees it.
constexpr std::uint32_t decode_char(char ch) noexcept {
  const std::uint32_t c = static_cast<std::uint8_t>(ch);
  const std::uint32_t upper = ct_in_range(c, 'A', 'Z');
  const std::uint32_t lower = ct_in_range(c, 'a', 'z');
  const std::uint32_t digit = ct_in_range(c, '0', '9');
  const std::uint32_t dash = ct_eq(c, '-');
  const std::uint32_t underscore = ct_eq(c, '_');
  const std::uint32_t value = (upper & (c - 'A')) | (lower & (c - 'a' + 26)) |
                              (digit & (c - '0' + 52)) | (dash & 62u) | (underscore & 63u);
  const std::uint32_t valid = upper | lower | digit | dash | underscore;
  return value | (~valid & 0x100u);
}

inline void encode_group(const std::uint8_t* in, char* out) noexcept {
  const std::uint32_t t = std::uint32_t{in[0]} << 16 | std::uint32_t{in[1]} << 8 | in[2];
  out[0] = encode_char(t >> 18);
  out[1] = encode_char(t >> 12 & 63);
  out[2] = encode_char(t >> 6 & 63);
  out[3] = encode_char(t & 63);
}

// Leaves `bad` non-zero when a character is outside the alphabet; the bytes are
// then meaningless, but are written all the same so the work does not depend on it.
inline void decode_group(const char* in, std::uint8_t* out, std::uint32_t& bad) noexcept {
  const std::uint32_t a = decode_char(in[0]), b = decode_char(in[1]);
  const std::uint32_t c = decode_char(in[2]), d = decode_char(in[3]);
  bad |= (a | b | c | d) >> 8;
  const std::uint32_t t = a << 18 | b << 12 | c << 6 | d;
  out[0] = static_cast<std::uint8_t>(t >> 16);
  out[1] = static_cast<std::uint8_t>(t >> 8);
  out[2] = static_cast<std::uint8_t>(t);
}

// The last group of an encoding with its pads swapped for "A" (value zero), so
// that it decodes like any other group. A "=" that is not part of a trailing
// "=" or "==" stays in place and fails as a character outside the alphabet.
struct FinalGroup {
  char chars[4];
  std::uint32_t pad1;  // all-ones when the group ends in "=" (or "==")
  std::uint32_t pad2;  // all-ones when the group ends in "=="

  // How many pads: public, since it follows from the decoded length.
  std::size_t pads() const noexcept { return (pad1 & 1) + (pad2 & 1); }
  // Bytes the group decodes to.
  std::size_t bytes() const noexcept { return 3 - pads(); }

  // Non-zero when the decoded group keeps bits the pads say are absent, which
  // would let several encodings stand for the same bytes.
  std::uint32_t leftover_bits(const std::uint8_t* decoded) const noexcept {
    return (decoded[1] & pad2) | (decoded[2] & pad1);
  }
};

inline FinalGroup final_group(const char* in) noexcept {
  const std::uint32_t last_is_pad = ct_eq(static_cast<std::uint8_t>(in[3]), '=');
  const std::uint32_t third_is_pad = ct_eq(static_cast<std::uint8_t>(in[2]), '=');
  FinalGroup g{};
  g.pad1 = last_is_pad;
  g.pad2 = last_is_pad & third_is_pad;
  g.chars[0] = in[0];
  g.chars[1] = in[1];
  g.chars[2] = ct_select(g.pad2, 'A', in[2]);
  g.chars[3] = ct_select(g.pad1, 'A', in[3]);
  return g;
}

// Writes the encoding of the last `rest` (< 3) input bytes.
inline void encode_final(const std::uint8_t* in, std::size_t rest, char* out) noexcept {
  if (rest == 0) return;
  std::uint8_t group[3] = {in[0], 0, 0};
  if (rest == 2) group[1] = in[1];
  encode_group(group, out);
  out[2] = rest == 2 ? out[2] : '=';
  out[3] = '=';
}

// Vector kernels encode their last few bytes as one zero-filled block; this keeps
// the characters that carry input bits and pads the rest.
inline void copy_encoded_tail(const char* block, std::size_t rest, char* out) noexcept {
  const std::size_t data_chars = (4 * rest + 2) / 3;
  const std::size_t total = encoded_length(rest);
  std::memcpy(out, block, data_chars);
  std::memset(out + data_chars, '=', total - data_chars);
}

}  // namespace sealwright::base64::detail
