#include "xchacha_backend.h"

#include <sodium.h>

#include <cstring>

namespace sealwright::xchacha_backend {

Key::Key(std::span<const std::uint8_t, KEY_BYTES> key) noexcept {
  std::memcpy(bytes_.data(), key.data(), KEY_BYTES);
}

// A moved-from key is wiped at once, so no copy of the key outlives its owner.
Key::Key(Key&& other) noexcept : bytes_(other.bytes_) {
  sodium_memzero(other.bytes_.data(), other.bytes_.size());
}

Key::~Key() { sodium_memzero(bytes_.data(), bytes_.size()); }

void seal(const Key& key, std::span<const std::uint8_t, XCHACHA_NONCE_BYTES> nonce,
          std::span<const std::uint8_t> aad, std::span<std::uint8_t> in_out,
          std::span<std::uint8_t, TAG_BYTES> tag) noexcept {
  crypto_aead_xchacha20poly1305_ietf_encrypt_detached(in_out.data(), tag.data(), nullptr,
                                                      in_out.data(), in_out.size(), aad.data(),
                                                      aad.size(), nullptr, nonce.data(), key.data());
}

std::expected<void, SealwrightError> decrypt(
    const Key& key, std::span<const std::uint8_t, XCHACHA_NONCE_BYTES> nonce,
    std::span<const std::uint8_t> ciphertext, std::span<const std::uint8_t, TAG_BYTES> tag,
    std::span<const std::uint8_t> aad, std::uint8_t* out) noexcept {
  if (crypto_aead_xchacha20poly1305_ietf_decrypt_detached(
          out, nullptr, ciphertext.data(), ciphertext.size(), tag.data(), aad.data(), aad.size(),
          nonce.data(), key.data()) != 0) {
    return std::unexpected(SealwrightError::Tampered);
  }
  return {};
}

}  // namespace sealwright::xchacha_backend
