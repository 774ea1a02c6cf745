// The token library's cipher object: the backend and its keyed state, built whole
// by Sealwright::create and read-only afterwards, so any number of threads may
// seal and open with one object at once.
#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "crypto/aes_backend.h"
#include "backend.h"
#include "error.h"
#include "master_key.h"
#include "output_buffer.h"
#include "crypto/xchacha_backend.h"

namespace sealwright {

class Sealwright {
 public:
  // Exactly one key source: `key` itself, or the decimal value of the environment
  // variable named `key_env`, read once, now.
  static std::expected<Sealwright, SealwrightError> create(
      Backend backend, const std::optional<MasterKey>& key,
      std::optional<std::string_view> key_env);

  // Keys the backend from a master key; the key is not kept.
  static Sealwright from_master_key(Backend backend, const MasterKey& key);

  // Seals `plaintext`, which the caller has established is UTF-8, into a token
  // written to `out`. An absent purpose is DEFAULT_PURPOSE; an absent expiry never
  // expires. Checks, in order: PlaintextTooLong, ZeroExpiry, EmptyPurpose,
  // PurposeTooLong, then RandomUnavailable.
  std::expected<void, SealwrightError> encrypt(std::span<const std::uint8_t> plaintext,
                                               std::optional<std::uint64_t> expires_at,
                                               std::optional<std::string_view> purpose,
                                               OutputBuffer& out) const;
  std::expected<std::string, SealwrightError> encrypt(std::string_view plaintext,
                                                      std::optional<std::uint64_t> expires_at,
                                                      std::optional<std::string_view> purpose) const;

  // Deterministic sealing for known-answer tests: a nonce must never be used twice
  // under one key, so nothing else may call this.
  std::expected<void, SealwrightError> encrypt_with_nonce(std::span<const std::uint8_t> plaintext,
                                                          std::optional<std::uint64_t> expires_at,
                                                          std::optional<std::string_view> purpose,
                                                          std::span<const std::uint8_t> nonce,
                                                          OutputBuffer& out) const;

  // Opens `token` for `purpose` at `now` (Unix seconds), writing the plaintext to
  // `out`. Authenticity is settled before the context is read, the purpose before
  // the expiry, and the plaintext's UTF-8 form last.
  std::expected<void, SealwrightError> decrypt_for_at(std::string_view token,
                                                      std::string_view purpose, std::uint64_t now,
                                                      OutputBuffer& out) const;
  std::expected<std::string, SealwrightError> decrypt_for_at(std::string_view token,
                                                             std::string_view purpose,
                                                             std::uint64_t now) const;

  std::size_t nonce_size() const noexcept {
    return backend() == Backend::XCHACHA20_POLY1305 ? XCHACHA_NONCE_BYTES : AES_NONCE_BYTES;
  }

  Backend backend() const noexcept {
    return std::holds_alternative<xchacha_backend::Key>(state_) ? Backend::XCHACHA20_POLY1305
                                                                 : Backend::AES256_GCM;
  }

  // The keyed states, for the seal and open paths and for tests.
  const aes_backend::Key* aes_key() const noexcept {
    const auto* aes = std::get_if<std::unique_ptr<aes_backend::Key>>(&state_);
    return aes != nullptr ? aes->get() : nullptr;
  }
  const xchacha_backend::Key* xchacha_key() const noexcept {
    return std::get_if<xchacha_backend::Key>(&state_);
  }

 private:
  using State = std::variant<std::unique_ptr<aes_backend::Key>, xchacha_backend::Key>;
  explicit Sealwright(State state) noexcept : state_(std::move(state)) {}

  std::expected<void, SealwrightError> check_seal_inputs(
      std::size_t plaintext_size, std::optional<std::uint64_t> expires_at,
      std::string_view purpose) const noexcept;
  void seal(std::span<const std::uint8_t> plaintext, std::uint64_t expires_at,
            std::string_view purpose, std::span<const std::uint8_t> nonce, OutputBuffer& out) const;

  State state_;
};

}  // namespace sealwright
