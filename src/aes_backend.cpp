#include "aes_backend.h"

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

}  // namespace sealwright::aes_backend
