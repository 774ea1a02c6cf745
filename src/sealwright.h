// The token library's cipher object: the backend and its keyed state, built whole
// by Sealwright::create and read-only afterwards, so any number of threads may
// seal and open with one object at once.
#pragma once

#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "backend.h"
#include "crypto/aes_backend.h"
#include "crypto/xchacha_backend.h"
#include "error.h"
#include "master_key.h"
#include "output_buffer.h"

namespace sealwright {

namespace testing {
struct Hooks;
}

class Sealwright {
 public:
  // Exactly one key source: `key` itself, or the decimal value of the environment
  // variable named `key_env`, read once, now.
  static std::expected<Sealwright, SealwrightError> create(
      Backend backend, const std::optional<MasterKey>& key,
      std::optional<std::string_view> key_env);

  // Keys the backend from a master key; the key is not kept.
  static Sealwright from_master_key(Backend backend, const MasterKey& key);

  // Seals `plaintext` into a token written to `out`. An absent purpose is
  // DEFAULT_PURPOSE; an absent expiry never expires. Checks, in order: InvalidUtf8
  // (with the position of the first ill-formed sequence), PlaintextTooLong,
  // ZeroExpiry, EmptyPurpose, PurposeTooLong, then RandomUnavailable.
  //
  // The optionals are taken by reference: passed by value, GCC assembles each in
  // memory a field at a time and reloads it whole, a store-forwarding stall on
  // every call. Avoiding it here and in the module's expiry conversion saved
  // 13 ns of a 64-byte encrypt from Python.
  std::expected<void, SealError> encrypt(std::span<const std::uint8_t> plaintext,
                                         const std::optional<std::uint64_t>& expires_at,
                                         const std::optional<std::string_view>& purpose,
                                         OutputBuffer& out) const;
  std::expected<std::string, SealError> encrypt(std::string_view plaintext,
                                                std::optional<std::uint64_t> expires_at,
                                                std::optional<std::string_view> purpose) const;

  // Opens `token` for `purpose` at `now` (Unix seconds), writing the plaintext to
  // `out`. Authenticity is settled before the context is read, the purpose before
  // the expiry, and the plaintext's UTF-8 form last.
  std::expected<void, SealwrightError> decrypt_for_at(std::string_view token,
                                                      std::string_view purpose, std::uint64_t now,
                                                      OutputBuffer& out) const;
  std::expected<std::string, SealwrightError> decrypt_for_at(std::string_view token,
                                                             std::string_view purpose,
                                                             std::uint64_t now) const;

 private:
  friend struct testing::Hooks;

  // Both held through a pointer: an AES key owns a pool of contexts behind a mutex
  // and cannot move, and the object must.
  using State = std::variant<std::unique_ptr<aes_backend::Key>, std::unique_ptr<xchacha_backend::Key>>;
  explicit Sealwright(State state) noexcept : state_(std::move(state)) {}

  // The one place the backends are told apart: `use` is called with the keyed
  // adapter (an AeadKey) this object holds.
  template <class Use>
  decltype(auto) with_key(Use&& use) const {
    return std::visit([&](const auto& key) -> decltype(auto) { return use(*key); }, state_);
  }

  std::expected<void, SealError> check_seal_inputs(std::span<const std::uint8_t> plaintext,
                                                   const std::optional<std::uint64_t>& expires_at,
                                                   std::string_view purpose) const noexcept;
  // Seals under `nonce`, which has the backend's nonce length.
  void write_token(std::span<const std::uint8_t> plaintext, std::uint64_t expires_at,
                   std::string_view purpose, std::span<const std::uint8_t> nonce,
                   OutputBuffer& out) const;

  State state_;
};

}  // namespace sealwright
