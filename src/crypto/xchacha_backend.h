// XChaCha20-Poly1305 (IETF construction) through libsodium. The object keeps only
// the 32-byte key; the per-token subkey is derived afresh by every seal and open.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <span>

#include "error.h"
#include "token_limits.h"

namespace sealwright::xchacha_backend {

class Key {
 public:
  static constexpr std::size_t NONCE_BYTES = XCHACHA_NONCE_BYTES;

  explicit Key(std::span<const std::uint8_t, KEY_BYTES> key) noexcept;
  ~Key();
  Key(Key&& other) noexcept;
  Key& operator=(Key&&) = delete;
  Key(const Key&) = delete;
  Key& operator=(const Key&) = delete;

  const std::uint8_t* data() const noexcept { return bytes_.data(); }

 private:
  std::array<std::uint8_t, KEY_BYTES> bytes_;
};

// Encrypts `in_out` in place under the 24-byte nonce with `aad` as associated data
// and writes the 16-byte tag. libsodium wipes the per-token subkey.
void seal(const Key& key, std::span<const std::uint8_t, XCHACHA_NONCE_BYTES> nonce,
          std::span<const std::uint8_t> aad, std::span<std::uint8_t> in_out,
          std::span<std::uint8_t, TAG_BYTES> tag) noexcept;

// Verifies `tag` before it decrypts anything of `ciphertext` into `out`, which has
// room for ciphertext.size() bytes.
std::expected<void, SealwrightError> decrypt(
    const Key& key, std::span<const std::uint8_t, XCHACHA_NONCE_BYTES> nonce,
    std::span<const std::uint8_t> ciphertext, std::span<const std::uint8_t, TAG_BYTES> tag,
    std::span<const std::uint8_t> aad, std::uint8_t* out) noexcept;

}  // namespace sealwright::xchacha_backend
