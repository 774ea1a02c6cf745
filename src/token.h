// The token text: three padded URL-safe Base64 segments (nonce, context, ciphertext
// with tag) joined by ".".
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace sealwright {

// Exact length of the token text for segments of these decoded sizes.
std::size_t token_length(std::size_t nonce, std::size_t context, std::size_t sealed) noexcept;

// Writes the nonce segment, ".", the context segment and "." from `out` on, and
// returns where the ciphertext segment begins.
char* write_token_head(std::span<const std::uint8_t> nonce, std::span<const std::uint8_t> context,
                       char* out) noexcept;

// Writes the token into `out`, which holds exactly token_length(...) characters.
void encode_token(std::span<const std::uint8_t> nonce, std::span<const std::uint8_t> context,
                  std::span<const std::uint8_t> sealed, std::span<char> out);

struct TokenSegments {
  std::string_view nonce;
  std::string_view context;
  std::string_view ciphertext;  // keeps any further "." characters
};

// Splits at the first two "."; nothing when there are fewer than two.
std::optional<TokenSegments> split_token(std::string_view text) noexcept;

}  // namespace sealwright
