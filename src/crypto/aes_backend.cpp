#include "aes_backend.h"

#include <algorithm>

#include <openssl/crypto.h>

#include "fault.h"

namespace sealwright::aes_backend {
namespace {

// Fetched once: an implicit fetch on every init would cost a provider lookup.
const EVP_CIPHER* aes_256_gcm() {
  static EVP_CIPHER* const cipher = EVP_CIPHER_fetch(nullptr, "AES-256-GCM", nullptr);
  if (cipher == nullptr) internal_fault("AES-256-GCM is not available");
  return cipher;
}

// Contexts kept per key beyond this are freed: more threads than this at once
// is rare, and the pool must not grow without bound.
constexpr std::size_t POOL_LIMIT = 16;

}  // namespace

Key::Key(std::span<const std::uint8_t, KEY_BYTES> key) : keyed_(EVP_CIPHER_CTX_new()) {
  if (keyed_ == nullptr) throw std::bad_alloc();
  if (EVP_EncryptInit_ex2(keyed_, aes_256_gcm(), key.data(), nullptr, nullptr) != 1) {
    EVP_CIPHER_CTX_free(keyed_);
    internal_fault("AES-256-GCM key setup failed");
  }
  pool_.reserve(POOL_LIMIT);
}

Key::~Key() {
  // Freeing a context cleanses its key schedule.
  for (EVP_CIPHER_CTX* ctx : pool_) EVP_CIPHER_CTX_free(ctx);
  EVP_CIPHER_CTX_free(keyed_);
}

EVP_CIPHER_CTX* Key::take() const {
  {
    std::lock_guard lock(pool_mutex_);
    if (!pool_.empty()) {
      EVP_CIPHER_CTX* ctx = pool_.back();
      pool_.pop_back();
      return ctx;
    }
  }
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  if (ctx == nullptr) throw std::bad_alloc();
  if (EVP_CIPHER_CTX_copy(ctx, keyed_) != 1) {
    EVP_CIPHER_CTX_free(ctx);
    throw std::bad_alloc();
  }
  return ctx;
}

void Key::give_back(EVP_CIPHER_CTX* ctx) const noexcept {
  {
    std::lock_guard lock(pool_mutex_);
    if (pool_.size() < POOL_LIMIT) {
      pool_.push_back(ctx);  // within the reserved capacity: cannot throw
      return;
    }
  }
  EVP_CIPHER_CTX_free(ctx);
}

Key::Lease::Lease(const Key& key) : key_(key), ctx_(key.take()) {}
Key::Lease::~Lease() { key_.give_back(ctx_); }

namespace {

int as_int(std::size_t size) { return static_cast<int>(size); }  // sizes stay below 64 KiB

}  // namespace

void seal(const Key& key, std::span<const std::uint8_t, AES_NONCE_BYTES> nonce,
          std::span<const std::uint8_t> aad, std::span<std::uint8_t> in_out,
          std::span<std::uint8_t, TAG_BYTES> tag) {
  Key::Lease lease(key);
  EVP_CIPHER_CTX* ctx = lease.get();
  int written = 0;
  // No cipher and no key: the context keeps its key schedule and takes the new IV.
  if (EVP_EncryptInit_ex2(ctx, nullptr, nullptr, nonce.data(), nullptr) != 1 ||
      EVP_EncryptUpdate(ctx, nullptr, &written, aad.data(), as_int(aad.size())) != 1 ||
      EVP_EncryptUpdate(ctx, in_out.data(), &written, in_out.data(), as_int(in_out.size())) != 1 ||
      EVP_EncryptFinal_ex(ctx, in_out.data() + in_out.size(), &written) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_GET_TAG, as_int(TAG_BYTES), tag.data()) != 1) {
    internal_fault("AES-256-GCM encryption failed");
  }
}

std::expected<void, SealwrightError> decrypt(const Key& key,
                                             std::span<const std::uint8_t, AES_NONCE_BYTES> nonce,
                                             std::span<const std::uint8_t> ciphertext,
                                             std::span<const std::uint8_t, TAG_BYTES> tag,
                                             std::span<const std::uint8_t> aad, std::uint8_t* out) {
  const std::size_t body_size = ciphertext.size();
  // EVP takes the expected tag through a non-const pointer.
  std::uint8_t expected_tag[TAG_BYTES];
  std::copy_n(tag.data(), TAG_BYTES, expected_tag);

  Key::Lease lease(key);
  EVP_CIPHER_CTX* ctx = lease.get();
  int written = 0;
  if (EVP_DecryptInit_ex2(ctx, nullptr, nullptr, nonce.data(), nullptr) != 1 ||
      EVP_DecryptUpdate(ctx, nullptr, &written, aad.data(), as_int(aad.size())) != 1 ||
      EVP_DecryptUpdate(ctx, out, &written, ciphertext.data(), as_int(body_size)) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_SET_TAG, as_int(TAG_BYTES), expected_tag) != 1) {
    internal_fault("AES-256-GCM decryption failed");
  }
  // The tag is compared in constant time inside the final step. GCM decrypts while
  // it authenticates, so on a mismatch the output is wiped and never released.
  if (EVP_DecryptFinal_ex(ctx, out + body_size, &written) != 1) {
    OPENSSL_cleanse(out, body_size);
    return std::unexpected(SealwrightError::Tampered);
  }
  return {};
}

}  // namespace sealwright::aes_backend
