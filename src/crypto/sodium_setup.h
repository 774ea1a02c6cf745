// libsodium's one set-up per process: sodium_init() picks the implementations
// for this CPU and must run before any other libsodium call. Both adapters use
// libsodium (XChaCha20-Poly1305 always, AES-256-GCM for short messages), so they
// share this one guard instead of each calling sodium_init() on its own.
#pragma once

namespace sealwright {

// True once libsodium is ready; thread-safe, and sodium_init() runs at most once.
bool sodium_ready() noexcept;

}  // namespace sealwright
