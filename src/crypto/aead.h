// What the token operations need of an AEAD adapter, so that sealing and opening
// name no backend: the adapter's nonce length, sealing in place with a detached
// tag, and opening a ciphertext with its detached tag. aes_backend and
// xchacha_backend both satisfy it; the Sealwright visits whichever it holds.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>

#include "error.h"
#include "token_limits.h"

namespace sealwright {

template <class Key>
concept AeadKey = requires(const Key& key, std::span<const std::uint8_t, Key::NONCE_BYTES> nonce,
                           std::span<const std::uint8_t> aad, std::span<std::uint8_t> in_out,
                           std::span<std::uint8_t, TAG_BYTES> tag_out,
                           std::span<const std::uint8_t> ciphertext,
                           std::span<const std::uint8_t, TAG_BYTES> tag, std::uint8_t* out) {
  { Key::NONCE_BYTES } -> std::convertible_to<std::size_t>;
  seal(key, nonce, aad, in_out, tag_out);
  { decrypt(key, nonce, ciphertext, tag, aad, out) } -> std::same_as<std::expected<void, SealwrightError>>;
};

// A sealed message, ciphertext followed by its tag, cut at the tag.
struct SealedParts {
  std::span<const std::uint8_t> ciphertext;
  std::span<const std::uint8_t, TAG_BYTES> tag;
};

// The one place a sealed message's length is judged: nothing when it is shorter
// than a tag, which the opener reports as Tampered.
inline std::optional<SealedParts> split_tag(std::span<const std::uint8_t> sealed) noexcept {
  if (sealed.size() < TAG_BYTES) return std::nullopt;
  return SealedParts{sealed.first(sealed.size() - TAG_BYTES), sealed.last<TAG_BYTES>()};
}

}  // namespace sealwright
