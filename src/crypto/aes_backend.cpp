/*
 * Seals and opens AES-256-GCM messages with one of two engines: an OpenSSL EVP context leased from
 * the key's pool, or libsodium's precomputed key state when the CPU can run it. engine_for makes
 * the choice from the key and the message size, and the *_with functions take an explicit engine
 * instead. A Sealer must be built, given the plaintext through update, then asked for the tag
 * through finish. On a tag mismatch both decrypt paths wipe `out` and return Tampered; any other
 * OpenSSL failure goes to internal_fault.
 */
#include "aes_backend.h"

#include <openssl/crypto.h>
#include <sodium.h>

#include <algorithm>
#include <new>

#include "evp_aead.h"
#include "fault.h"
#include "sodium_setup.h"

namespace sealwright::aes_backend {
namespace {

// Fetched once: an implicit fetch on every init would cost a provider lookup.
const EVP_CIPHER* aes_256_gcm() {
  // A function-local static, so the fetch runs once even when several threads make the first call;
  // every later call returns the same pointer.
  static EVP_CIPHER* const cipher = EVP_CIPHER_fetch(nullptr, "AES-256-GCM", nullptr);
  if (cipher == nullptr) internal_fault("AES-256-GCM is not available");
  return cipher;
}

// Keys the context but sets no IV, so each operation supplies its own nonce. On a key setup
// failure the context is freed before the fault.
EVP_CIPHER_CTX* keyed_context(std::span<const std::uint8_t, KEY_BYTES> key) {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  if (ctx == nullptr) throw std::bad_alloc();
  if (EVP_EncryptInit_ex2(ctx, aes_256_gcm(), key.data(), nullptr, nullptr) != 1) {
    EVP_CIPHER_CTX_free(ctx);
    internal_fault("AES-256-GCM key setup failed");
  }
  return ctx;
}

// libsodium's AES-256-GCM needs AES-NI and PCLMULQDQ, and says so only after
// sodium_init().
bool sodium_runs() noexcept {
  // The && short-circuits, so availability is only asked once sodium_ready() has succeeded, and
  // the answer is kept for every later Key.
  static const bool runs = sodium_ready() && crypto_aead_aes256gcm_is_available() == 1;
  return runs;
}

// Returns nullptr rather than a state when libsodium's AES-256-GCM cannot run, so the Key then has
// only the OpenSSL path.
crypto_aead_aes256gcm_state* expanded_key(std::span<const std::uint8_t, KEY_BYTES> key) {
  if (!sodium_runs()) return nullptr;
  auto* state = new crypto_aead_aes256gcm_state;
  crypto_aead_aes256gcm_beforenm(state, key.data());
  return state;
}

int as_int(std::size_t size) { return static_cast<int>(size); }  // sizes stay below 64 KiB

// GCM through EVP decrypts while it authenticates, so the tag is settled only at
// the final step; on a mismatch the output is wiped and never released.
std::expected<void, SealwrightError> decrypt_openssl(
    const Key& key, std::span<const std::uint8_t, AES_NONCE_BYTES> nonce,
    std::span<const std::uint8_t> body, std::span<const std::uint8_t, TAG_BYTES> tag,
    std::span<const std::uint8_t> aad, std::uint8_t* out) {
  std::uint8_t expected_tag[TAG_BYTES];  // SET_TAG takes a writable pointer
  std::copy_n(tag.data(), TAG_BYTES, expected_tag);
  // The lease hands the context back when the function returns, on the Tampered path as well as on
  // success.
  Key::Lease lease(key);
  EVP_CIPHER_CTX* ctx = lease.get();
  int written = 0;
  // A null cipher and key keep the pooled context's key schedule and install only this nonce; the
  // first update, with a null output, feeds the AAD.
  if (EVP_DecryptInit_ex2(ctx, nullptr, nullptr, nonce.data(), nullptr) != 1 ||
      EVP_DecryptUpdate(ctx, nullptr, &written, aad.data(), as_int(aad.size())) != 1 ||
      EVP_DecryptUpdate(ctx, out, &written, body.data(), as_int(body.size())) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_SET_TAG, as_int(TAG_BYTES), expected_tag) != 1) {
    internal_fault("AES-256-GCM decryption failed");
  }
  // The tag is compared in constant time inside the final step.
  if (EVP_DecryptFinal_ex(ctx, out + body.size(), &written) != 1) {
    // The earlier update has already written unauthenticated plaintext into `out`, so it has to be
    // cleansed before Tampered is returned.
    OPENSSL_cleanse(out, body.size());
    return std::unexpected(SealwrightError::Tampered);
  }
  return {};
}

// libsodium compares the tag in constant time and leaves nothing of a forgery in
// `out`; it is wiped here as well, so neither engine relies on the other's habits.
std::expected<void, SealwrightError> decrypt_sodium(
    const Key& key, std::span<const std::uint8_t, AES_NONCE_BYTES> nonce,
    std::span<const std::uint8_t> body, std::span<const std::uint8_t, TAG_BYTES> tag,
    std::span<const std::uint8_t> aad, std::uint8_t* out) noexcept {
  // The afternm variant works from the state expanded once in the Key's constructor instead of
  // re-expanding the key for each message.
  if (crypto_aead_aes256gcm_decrypt_detached_afternm(out, nullptr, body.data(), body.size(),
                                                     tag.data(), aad.data(), aad.size(),
                                                     nonce.data(), key.sodium_state()) != 0) {
    sodium_memzero(out, body.size());
    return std::unexpected(SealwrightError::Tampered);
  }
  return {};
}

}  // namespace

// Zeroed before the delete so the expanded key does not stay behind in freed memory.
void Key::WipeState::operator()(crypto_aead_aes256gcm_state* state) const noexcept {
  sodium_memzero(state, sizeof *state);
  delete state;
}

Key::Key(std::span<const std::uint8_t, KEY_BYTES> key)
    : pool_(keyed_context(key)), sodium_(expanded_key(key)) {}

// Sodium only when the key holds its state and the message fits under SODIUM_MAX_BYTES. A larger
// message goes to OpenSSL even on a CPU that runs libsodium.
AeadEngine engine_for(const Key& key, std::size_t size) noexcept {
  return key.has_sodium() && size <= SODIUM_MAX_BYTES ? AeadEngine::Sodium : AeadEngine::OpenSsl;
}

Sealer::Sealer(const Key& key, std::span<const std::uint8_t, AES_NONCE_BYTES> nonce,
               std::span<const std::uint8_t> aad, std::size_t size)
    : Sealer(engine_for(key, size), key, nonce, aad, size) {}

Sealer::Sealer(AeadEngine engine, const Key& key,
               std::span<const std::uint8_t, AES_NONCE_BYTES> nonce,
               std::span<const std::uint8_t> aad, std::size_t size)
    : key_(key), nonce_(nonce), aad_(aad), size_(size) {
  // An explicit Sodium choice faults on a key without libsodium state instead of falling back.
  // Nothing is leased, and all the work waits for update.
  if (engine == AeadEngine::Sodium) {
    if (!key.has_sodium()) internal_fault("libsodium's AES-256-GCM does not run on this CPU");
    return;
  }
  // The lease lives as long as the Sealer, so update and finish work on the same context.
  lease_.emplace(key);
  int written = 0;
  // No cipher and no key: the context keeps its key schedule and takes the new IV.
  if (EVP_EncryptInit_ex2(lease_->get(), nullptr, nullptr, nonce.data(), nullptr) != 1 ||
      EVP_EncryptUpdate(lease_->get(), nullptr, &written, aad.data(), as_int(aad.size())) != 1) {
    internal_fault("AES-256-GCM encryption failed");
  }
}

void Sealer::update(std::span<const std::uint8_t> plaintext, std::uint8_t* ciphertext) {
  if (!lease_) {
    // libsodium seals the whole message in one call, so exactly `size_` bytes must arrive in a
    // single update. The tag is held in tag_ until finish copies it out.
    if (plaintext.size() != size_) internal_fault("libsodium seals a message in one piece");
    crypto_aead_aes256gcm_encrypt_detached_afternm(ciphertext, tag_, nullptr, plaintext.data(),
                                                   plaintext.size(), aad_.data(), aad_.size(),
                                                   nullptr, nonce_.data(), key_.sodium_state());
    return;
  }
  evp_seal_update(lease_->get(), plaintext, ciphertext, "AES-256-GCM encryption failed");
}

void Sealer::finish(std::span<std::uint8_t, TAG_BYTES> tag) {
  if (!lease_) {
    std::copy_n(tag_, TAG_BYTES, tag.data());
    return;
  }
  evp_seal_finish(lease_->get(), tag, "AES-256-GCM encryption failed");
}

void seal_with(AeadEngine engine, const Key& key,
               std::span<const std::uint8_t, AES_NONCE_BYTES> nonce,
               std::span<const std::uint8_t> aad, std::span<const std::uint8_t> plaintext,
               std::uint8_t* ciphertext, std::span<std::uint8_t, TAG_BYTES> tag) {
  Sealer sealer(engine, key, nonce, aad, plaintext.size());
  sealer.update(plaintext, ciphertext);
  sealer.finish(tag);
}

void seal(const Key& key, std::span<const std::uint8_t, AES_NONCE_BYTES> nonce,
          std::span<const std::uint8_t> aad, std::span<const std::uint8_t> plaintext,
          std::uint8_t* ciphertext, std::span<std::uint8_t, TAG_BYTES> tag) {
  // GCM ciphertext is as long as its plaintext, so seal and decrypt pick the same engine for the
  // same message.
  seal_with(engine_for(key, plaintext.size()), key, nonce, aad, plaintext, ciphertext, tag);
}

std::expected<void, SealwrightError> decrypt_with(
    AeadEngine engine, const Key& key, std::span<const std::uint8_t, AES_NONCE_BYTES> nonce,
    std::span<const std::uint8_t> ciphertext, std::span<const std::uint8_t, TAG_BYTES> tag,
    std::span<const std::uint8_t> aad, std::uint8_t* out) {
  if (engine == AeadEngine::Sodium) {
    if (!key.has_sodium()) internal_fault("libsodium's AES-256-GCM does not run on this CPU");
    return decrypt_sodium(key, nonce, ciphertext, tag, aad, out);
  }
  return decrypt_openssl(key, nonce, ciphertext, tag, aad, out);
}

std::expected<void, SealwrightError> decrypt(const Key& key,
                                             std::span<const std::uint8_t, AES_NONCE_BYTES> nonce,
                                             std::span<const std::uint8_t> ciphertext,
                                             std::span<const std::uint8_t, TAG_BYTES> tag,
                                             std::span<const std::uint8_t> aad, std::uint8_t* out) {
  return decrypt_with(engine_for(key, ciphertext.size()), key, nonce, ciphertext, tag, aad, out);
}

}  // namespace sealwright::aes_backend
