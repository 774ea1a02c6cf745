// XChaCha20-Poly1305 (IETF construction). The object keeps only the 32-byte key;
// the per-token subkey is derived afresh by every seal and open, and wiped when
// the operation ends. Two engines give identical bytes:
// - libsodium's one-shot for short messages, where its lower call overhead wins;
// - above the crossover, libsodium's HChaCha20 subkey keys OpenSSL's
//   ChaCha20-Poly1305 (RFC 8439) under the nonce's last 8 bytes, which is the
//   XChaCha20-Poly1305 construction itself, on OpenSSL's wider vector code.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>

#include "aead_engine.h"
#include "error.h"
#include "token_limits.h"

namespace sealwright::xchacha_backend {

// Messages of at least this many bytes go through OpenSSL: the crossover measured
// by bench/aead_engines_bench.cpp (on this Xeon, seal/open with libsodium against
// OpenSSL: 1 KiB 1306/1266 ns against 1557/1292; 1.25 KiB 1617/1574 against
// 1836/1543; 1.5 KiB 1723/1727 against 1516/1480; 16 KiB 15.1/14.4 us against
// 5.9/6.3 us).
inline constexpr std::size_t OPENSSL_MIN_BYTES = 1536;

class Sealer;

class Key {
 public:
  static constexpr std::size_t NONCE_BYTES = XCHACHA_NONCE_BYTES;
  using Sealer = xchacha_backend::Sealer;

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

// The engine seal and decrypt use for a message of `size` bytes.
AeadEngine engine_for(std::size_t size) noexcept;

class SubkeyContext;

// One seal, fed the plaintext in pieces so that a caller can encrypt and encode a
// chunk at a time without holding the whole ciphertext. The OpenSSL engine takes
// any number of pieces; libsodium's is a one-shot, so under it the first piece
// must be the whole message (its engine only serves messages shorter than
// OPENSSL_MIN_BYTES, which callers take in one piece).
class Sealer {
 public:
  Sealer(const Key& key, std::span<const std::uint8_t, XCHACHA_NONCE_BYTES> nonce,
         std::span<const std::uint8_t> aad, std::size_t size);
  Sealer(AeadEngine engine, const Key& key,
         std::span<const std::uint8_t, XCHACHA_NONCE_BYTES> nonce,
         std::span<const std::uint8_t> aad, std::size_t size);
  ~Sealer();
  Sealer(const Sealer&) = delete;
  Sealer& operator=(const Sealer&) = delete;

  // Encrypts the next `plaintext` bytes into `ciphertext` (same size; may be the
  // same memory).
  void update(std::span<const std::uint8_t> plaintext, std::uint8_t* ciphertext);
  // After the last piece: the 16-byte tag.
  void finish(std::span<std::uint8_t, TAG_BYTES> tag);

 private:
  const Key& key_;
  std::span<const std::uint8_t, XCHACHA_NONCE_BYTES> nonce_;
  std::span<const std::uint8_t> aad_;
  std::size_t size_;
  std::unique_ptr<SubkeyContext> openssl_;  // keyed with this token's subkey
  std::uint8_t tag_[TAG_BYTES] = {};        // libsodium's, written by its one call
};

// Encrypts `plaintext` into `ciphertext` (same size; the two may be the same
// memory) under the 24-byte nonce with `aad` as associated data, and writes the
// 16-byte tag: a Sealer fed the whole message at once.
void seal(const Key& key, std::span<const std::uint8_t, XCHACHA_NONCE_BYTES> nonce,
          std::span<const std::uint8_t> aad, std::span<const std::uint8_t> plaintext,
          std::uint8_t* ciphertext, std::span<std::uint8_t, TAG_BYTES> tag);

// Authenticates and decrypts `ciphertext` under its `tag` into `out`, which has
// room for ciphertext.size() bytes. Tampered when the tag does not match; nothing
// of a forgery is left in `out`.
std::expected<void, SealwrightError> decrypt(
    const Key& key, std::span<const std::uint8_t, XCHACHA_NONCE_BYTES> nonce,
    std::span<const std::uint8_t> ciphertext, std::span<const std::uint8_t, TAG_BYTES> tag,
    std::span<const std::uint8_t> aad, std::uint8_t* out);

// The same operations through a chosen engine, for tests and benchmarks.
void seal_with(AeadEngine engine, const Key& key,
               std::span<const std::uint8_t, XCHACHA_NONCE_BYTES> nonce,
               std::span<const std::uint8_t> aad, std::span<const std::uint8_t> plaintext,
               std::uint8_t* ciphertext, std::span<std::uint8_t, TAG_BYTES> tag);
std::expected<void, SealwrightError> decrypt_with(
    AeadEngine engine, const Key& key, std::span<const std::uint8_t, XCHACHA_NONCE_BYTES> nonce,
    std::span<const std::uint8_t> ciphertext, std::span<const std::uint8_t, TAG_BYTES> tag,
    std::span<const std::uint8_t> aad, std::uint8_t* out);

}  // namespace sealwright::xchacha_backend
