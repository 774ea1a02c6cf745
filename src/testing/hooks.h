// Test-only access to the token library: deterministic sealing, the backend and
// keyed state of a Sealwright, and the number of error kinds. Only tests/, fuzz/
// and bench/ include this header; nothing that ships does, so a caller of the
// library cannot pick a nonce.
#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <span>
#include <string_view>

#include "crypto/aead.h"
#include "error.h"
#include "sealwright.h"

namespace sealwright::testing {

struct Hooks {
  // encrypt with a chosen nonce, for known-answer tests: a nonce must never be
  // used twice under one key, which is why only tests may choose one.
  static std::expected<void, SealError> encrypt_with_nonce(
      const Sealwright& sw, std::span<const std::uint8_t> plaintext,
      std::optional<std::uint64_t> expires_at, std::optional<std::string_view> purpose,
      std::span<const std::uint8_t> nonce, OutputBuffer& out) {
    const std::string_view resolved = purpose.value_or(DEFAULT_PURPOSE);
    if (auto checked = sw.check_seal_inputs(plaintext, expires_at, resolved); !checked) {
      return checked;
    }
    sw.write_token(plaintext, expires_at.value_or(0), resolved, nonce, out);
    return {};
  }

  // A token as another writer holding the same key could mint it: no input is
  // checked, so its plaintext may be any bytes. The purpose must fit its field.
  static void seal_unchecked(const Sealwright& sw, std::span<const std::uint8_t> plaintext,
                             std::uint64_t expires_at, std::string_view purpose,
                             std::span<const std::uint8_t> nonce, OutputBuffer& out) {
    sw.write_token(plaintext, expires_at, purpose, nonce, out);
  }

  static std::size_t nonce_size(const Sealwright& sw) noexcept {
    return sw.with_key([]<AeadKey Key>(const Key&) { return Key::NONCE_BYTES; });
  }

  static Backend backend(const Sealwright& sw) noexcept {
    return std::holds_alternative<std::unique_ptr<xchacha_backend::Key>>(sw.state_)
               ? Backend::XCHACHA20_POLY1305
               : Backend::AES256_GCM;
  }

  // The keyed adapter, or nullptr when the object holds the other backend.
  template <AeadKey Key>
  static const Key* key(const Sealwright& sw) noexcept {
    const auto* held = std::get_if<std::unique_ptr<Key>>(&sw.state_);
    return held != nullptr ? held->get() : nullptr;
  }
};

inline std::expected<void, SealError> encrypt_with_nonce(const Sealwright& sw,
                                                         std::span<const std::uint8_t> plaintext,
                                                         std::optional<std::uint64_t> expires_at,
                                                         std::optional<std::string_view> purpose,
                                                         std::span<const std::uint8_t> nonce,
                                                         OutputBuffer& out) {
  return Hooks::encrypt_with_nonce(sw, plaintext, expires_at, purpose, nonce, out);
}
inline void seal_unchecked(const Sealwright& sw, std::span<const std::uint8_t> plaintext,
                           std::uint64_t expires_at, std::string_view purpose,
                           std::span<const std::uint8_t> nonce, OutputBuffer& out) {
  Hooks::seal_unchecked(sw, plaintext, expires_at, purpose, nonce, out);
}
inline std::size_t nonce_size(const Sealwright& sw) noexcept { return Hooks::nonce_size(sw); }
inline Backend backend(const Sealwright& sw) noexcept { return Hooks::backend(sw); }
inline const aes_backend::Key* aes_key(const Sealwright& sw) noexcept {
  return Hooks::key<aes_backend::Key>(sw);
}
inline const xchacha_backend::Key* xchacha_key(const Sealwright& sw) noexcept {
  return Hooks::key<xchacha_backend::Key>(sw);
}

// How many kinds SealwrightError has: its last kind's value plus one.
inline constexpr int ERROR_KINDS = static_cast<int>(SealwrightError::RandomUnavailable) + 1;

}  // namespace sealwright::testing
