// Padded URL-safe Base64 (RFC 4648 section 5), strict and canonical, in constant time:
// character values are computed arithmetically, never looked up by data, and the
// character mapping has no branches on data.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace sealwright::base64 {

// 4 * ceil(n / 3), computed as floor(4n / 3) + 3 with the two low bits cleared.
constexpr std::size_t encoded_length(std::size_t n) noexcept {
  return (4 * n / 3 + 3) & ~std::size_t{3};
}

// Room decode() needs for an input of `n` characters.
constexpr std::size_t decoded_capacity(std::size_t n) noexcept { return n / 4 * 3; }

// Writes exactly encoded_length(in.size()) characters to `out`.
void encode(std::span<const std::uint8_t> in, char* out) noexcept;

// Decodes `in` into `out`, which has room for decoded_capacity(in.size()) bytes.
// Returns the number of bytes written, or nothing when `in` breaks a strict rule:
// length not a multiple of 4, a character outside the alphabet, "=" anywhere but
// the last two positions (a single "=" only last), or non-zero leftover bits in
// the final group. The empty input decodes to zero bytes.
std::optional<std::size_t> decode(std::string_view in, std::uint8_t* out) noexcept;

}  // namespace sealwright::base64
