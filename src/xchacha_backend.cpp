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

}  // namespace sealwright::xchacha_backend
