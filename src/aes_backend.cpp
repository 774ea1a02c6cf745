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

EVP_CIPHER_CTX* keyed_context(std::span<const std::uint8_t, KEY_BYTES> key) {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  if (ctx == nullptr) throw std::bad_alloc();
  if (EVP_EncryptInit_ex2(ctx, aes_256_gcm(), key.data(), nullptr, nullptr) != 1) {
    EVP_CIPHER_CTX_free(ctx);
    internal_fault("AES-256-GCM key setup failed");
  }
  return ctx;
}

int as_int(std::size_t size) { return static_cast<int>(size); }  // sizes stay below 64 KiB

}  // namespace

Key::Key(std::span<const std::uint8_t, KEY_BYTES> key) : pool_(keyed_context(key)) {}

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
                                             std::span<const std::uint8_t> sealed,
                                             std::span<const std::uint8_t> aad, std::uint8_t* out) {
  if (sealed.size() < TAG_BYTES) return std::unexpected(SealwrightError::Tampered);
  const std::size_t body_size = sealed.size() - TAG_BYTES;
  std::uint8_t tag[TAG_BYTES];
  std::copy_n(sealed.data() + body_size, TAG_BYTES, tag);

  Key::Lease lease(key);
  EVP_CIPHER_CTX* ctx = lease.get();
  int written = 0;
  if (EVP_DecryptInit_ex2(ctx, nullptr, nullptr, nonce.data(), nullptr) != 1 ||
      EVP_DecryptUpdate(ctx, nullptr, &written, aad.data(), as_int(aad.size())) != 1 ||
      EVP_DecryptUpdate(ctx, out, &written, sealed.data(), as_int(body_size)) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_SET_TAG, as_int(TAG_BYTES), tag) != 1) {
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
