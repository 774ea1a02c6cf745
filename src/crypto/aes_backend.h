// AES-256-GCM through OpenSSL EVP. The key schedule and GHASH subkey are computed
// once, when the Key is built; every seal and open works on its own keyed context
// taken from the Key's pool, because an EVP context cannot be shared by threads.
#pragma once

#include <openssl/evp.h>

#include <cstdint>
#include <expected>
#include <mutex>
#include <span>
#include <vector>

#include "error.h"
#include "token_limits.h"

namespace sealwright::aes_backend {

class Key {
 public:
  static constexpr std::size_t NONCE_BYTES = AES_NONCE_BYTES;

  explicit Key(std::span<const std::uint8_t, KEY_BYTES> key);
  ~Key();
  Key(const Key&) = delete;
  Key& operator=(const Key&) = delete;

  // A keyed context for one operation; it goes back to the pool when released.
  class Lease {
   public:
    Lease(const Key& key);
    ~Lease();
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;
    EVP_CIPHER_CTX* get() const noexcept { return ctx_; }

   private:
    const Key& key_;
    EVP_CIPHER_CTX* ctx_;
  };

 private:
  EVP_CIPHER_CTX* take() const;
  void give_back(EVP_CIPHER_CTX* ctx) const noexcept;

  // Keyed once, never used directly: the template each pooled context copies.
  EVP_CIPHER_CTX* keyed_;
  mutable std::mutex pool_mutex_;
  mutable std::vector<EVP_CIPHER_CTX*> pool_;
};

// Encrypts `in_out` in place under the 12-byte nonce with `aad` as associated data
// and writes the 16-byte tag.
void seal(const Key& key, std::span<const std::uint8_t, AES_NONCE_BYTES> nonce,
          std::span<const std::uint8_t> aad, std::span<std::uint8_t> in_out,
          std::span<std::uint8_t, TAG_BYTES> tag);

// Authenticates and decrypts `ciphertext` under its `tag` into `out`, which has
// room for ciphertext.size() bytes. Tampered when the tag does not match; `out`
// is then wiped.
std::expected<void, SealwrightError> decrypt(const Key& key,
                                             std::span<const std::uint8_t, AES_NONCE_BYTES> nonce,
                                             std::span<const std::uint8_t> ciphertext,
                                             std::span<const std::uint8_t, TAG_BYTES> tag,
                                             std::span<const std::uint8_t> aad, std::uint8_t* out);

}  // namespace sealwright::aes_backend
