// XChaCha20-Poly1305 (IETF construction) through libsodium. The object keeps only
// the 32-byte key; the per-token subkey is derived afresh by every seal and open.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "token_limits.h"

namespace sealwright::xchacha_backend {

class Key {
 public:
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

}  // namespace sealwright::xchacha_backend
