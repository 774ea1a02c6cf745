// The token library's cipher object: the backend and its keyed state, built whole
// by Sealwright::create and read-only afterwards, so any number of threads may
// seal and open with one object at once.
#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <string_view>
#include <variant>

#include "aes_backend.h"
#include "backend.h"
#include "error.h"
#include "master_key.h"
#include "xchacha_backend.h"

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

  State state_;
};

}  // namespace sealwright
