// AES-256-GCM through two engines that give identical bytes:
// - libsodium's precomputed-key AES-256-GCM for short messages, on CPUs with AES-NI
//   and carry-less multiplication (libsodium has no other AES code): one call on a
//   read-only expanded key, no context to lease;
// - OpenSSL EVP for longer messages, whose wide AES and GHASH code wins once the
//   message pays for its call overhead. An EVP context cannot be shared by
//   threads, so every operation leases a keyed one from the Key's lock-free pool.
// Per-key work (key schedule, GHASH subkey) is done once, when the Key is built.
#pragma once

#include <sodium/crypto_aead_aes256gcm.h>

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>

#include "aead_engine.h"
#include "context_pool.h"
#include "error.h"
#include "token_limits.h"

namespace sealwright::aes_backend {

// Messages (plaintext or ciphertext body) up to this many bytes go through
// libsodium where it runs: the crossover measured by bench/aead_engines_bench.cpp
// (on this Xeon, seal/open with libsodium against OpenSSL: 64 B 62/65 ns against
// 129/208; 256 B 201/237 against 223/132; 512 B 270/407 against 285/191; the
// seal alone would switch later and the open earlier, 256 B splits them).
inline constexpr std::size_t SODIUM_MAX_BYTES = 256;

class Sealer;

class Key {
 public:
  static constexpr std::size_t NONCE_BYTES = AES_NONCE_BYTES;
  using Sealer = aes_backend::Sealer;

  explicit Key(std::span<const std::uint8_t, KEY_BYTES> key);
  Key(const Key&) = delete;
  Key& operator=(const Key&) = delete;

  // Whether libsodium's engine runs on this CPU.
  bool has_sodium() const noexcept { return sodium_ != nullptr; }

  // A keyed context for one operation; it goes back to the pool when released.
  class Lease : public ContextPool::Lease {
   public:
    explicit Lease(const Key& key) : ContextPool::Lease(key.pool_) {}
  };

  const crypto_aead_aes256gcm_state* sodium_state() const noexcept { return sodium_.get(); }

 private:
  // Wipes the expanded key before it is freed.
  struct WipeState {
    void operator()(crypto_aead_aes256gcm_state* state) const noexcept;
  };

  ContextPool pool_;
  std::unique_ptr<crypto_aead_aes256gcm_state, WipeState> sodium_;
};

// The engine seal and decrypt use for a message of `size` bytes.
AeadEngine engine_for(const Key& key, std::size_t size) noexcept;

// One seal, fed the plaintext in pieces so that a caller can encrypt and encode a
// chunk at a time without holding the whole ciphertext. The OpenSSL engine takes
// any number of pieces; libsodium's is a one-shot, so under it the first piece
// must be the whole message (its engine only serves messages of up to
// SODIUM_MAX_BYTES, which callers take in one piece).
class Sealer {
 public:
  Sealer(const Key& key, std::span<const std::uint8_t, AES_NONCE_BYTES> nonce,
         std::span<const std::uint8_t> aad, std::size_t size);
  Sealer(AeadEngine engine, const Key& key, std::span<const std::uint8_t, AES_NONCE_BYTES> nonce,
         std::span<const std::uint8_t> aad, std::size_t size);
  Sealer(const Sealer&) = delete;
  Sealer& operator=(const Sealer&) = delete;

  // Encrypts the next `plaintext` bytes into `ciphertext` (same size; may be the
  // same memory).
  void update(std::span<const std::uint8_t> plaintext, std::uint8_t* ciphertext);
  // After the last piece: the 16-byte tag.
  void finish(std::span<std::uint8_t, TAG_BYTES> tag);

 private:
  const Key& key_;
  std::span<const std::uint8_t, AES_NONCE_BYTES> nonce_;
  std::span<const std::uint8_t> aad_;
  std::size_t size_;
  std::optional<Key::Lease> lease_;  // the OpenSSL engine's context
  std::uint8_t tag_[TAG_BYTES] = {};  // libsodium's, written by its one call
};

// Encrypts `plaintext` into `ciphertext` (same size; the two may be the same
// memory) under the 12-byte nonce with `aad` as associated data, and writes the
// 16-byte tag: a Sealer fed the whole message at once.
void seal(const Key& key, std::span<const std::uint8_t, AES_NONCE_BYTES> nonce,
          std::span<const std::uint8_t> aad, std::span<const std::uint8_t> plaintext,
          std::uint8_t* ciphertext, std::span<std::uint8_t, TAG_BYTES> tag);

// Authenticates and decrypts `ciphertext` under its `tag` into `out`, which has
// room for ciphertext.size() bytes. Tampered when the tag does not match; `out`
// is then wiped.
std::expected<void, SealwrightError> decrypt(const Key& key,
                                             std::span<const std::uint8_t, AES_NONCE_BYTES> nonce,
                                             std::span<const std::uint8_t> ciphertext,
                                             std::span<const std::uint8_t, TAG_BYTES> tag,
                                             std::span<const std::uint8_t> aad, std::uint8_t* out);

// The same operations through a chosen engine, for tests and benchmarks; the
// Sodium engine needs key.has_sodium().
void seal_with(AeadEngine engine, const Key& key,
               std::span<const std::uint8_t, AES_NONCE_BYTES> nonce,
               std::span<const std::uint8_t> aad, std::span<const std::uint8_t> plaintext,
               std::uint8_t* ciphertext, std::span<std::uint8_t, TAG_BYTES> tag);
std::expected<void, SealwrightError> decrypt_with(
    AeadEngine engine, const Key& key, std::span<const std::uint8_t, AES_NONCE_BYTES> nonce,
    std::span<const std::uint8_t> ciphertext, std::span<const std::uint8_t, TAG_BYTES> tag,
    std::span<const std::uint8_t> aad, std::uint8_t* out);

}  // namespace sealwright::aes_backend
