// AES-256-GCM through OpenSSL EVP. The key schedule and GHASH subkey are computed
// once, when the Key is built; every seal and open works on its own keyed context
// leased from the Key's lock-free pool, because an EVP context cannot be shared
// by threads.
#pragma once

#include <openssl/evp.h>

#include <cstdint>
#include <expected>
#include <span>

#include "context_pool.h"
#include "error.h"
#include "token_limits.h"

namespace sealwright::aes_backend {

class Key {
 public:
  explicit Key(std::span<const std::uint8_t, KEY_BYTES> key);
  Key(const Key&) = delete;
  Key& operator=(const Key&) = delete;

  // A keyed context for one operation; it goes back to the pool when released.
  class Lease : public ContextPool::Lease {
   public:
    explicit Lease(const Key& key) : ContextPool::Lease(key.pool_) {}
  };

 private:
  ContextPool pool_;
};

// Encrypts `in_out` in place under the 12-byte nonce with `aad` as associated data
// and writes the 16-byte tag.
void seal(const Key& key, std::span<const std::uint8_t, AES_NONCE_BYTES> nonce,
          std::span<const std::uint8_t> aad, std::span<std::uint8_t> in_out,
          std::span<std::uint8_t, TAG_BYTES> tag);

// Authenticates and decrypts `sealed` (ciphertext followed by its tag) into `out`,
// which has room for sealed.size() - 16 bytes. Tampered when `sealed` is shorter
// than a tag or the tag does not match; `out` is then wiped.
std::expected<void, SealwrightError> decrypt(const Key& key,
                                             std::span<const std::uint8_t, AES_NONCE_BYTES> nonce,
                                             std::span<const std::uint8_t> sealed,
                                             std::span<const std::uint8_t> aad, std::uint8_t* out);

}  // namespace sealwright::aes_backend
