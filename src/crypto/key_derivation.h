// Backend keys: SHA-256 of the master key's 16 big-endian bytes followed by the
// backend's label, so one master key yields unrelated keys for the two backends.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "backend.h"
#include "token_limits.h"
#include "master_key.h"

namespace sealwright {

using BackendKey = std::array<std::uint8_t, KEY_BYTES>;

constexpr std::string_view backend_label(Backend backend) noexcept {
  return backend == Backend::XCHACHA20_POLY1305 ? "xchacha20poly1305" : "aes256gcm";
}

// The caller wipes the result once the backend is keyed.
BackendKey derive_backend_key(const MasterKey& key, Backend backend);

}  // namespace sealwright
