#include "xchacha_backend.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <sodium.h>

#include <algorithm>
#include <cstring>
#include <new>

#include "evp_aead.h"
#include "fault.h"

namespace sealwright::xchacha_backend {
namespace {

constexpr std::size_t HCHACHA_INPUT_BYTES = 16;
constexpr std::size_t CHACHA_NONCE_BYTES = 12;

const EVP_CIPHER* chacha20_poly1305() {
  static EVP_CIPHER* const cipher = EVP_CIPHER_fetch(nullptr, "ChaCha20-Poly1305", nullptr);
  if (cipher == nullptr) internal_fault("ChaCha20-Poly1305 is not available");
  return cipher;
}

int as_int(std::size_t size) { return static_cast<int>(size); }  // sizes stay below 64 KiB

}  // namespace

// One ChaCha20-Poly1305 operation keyed with the token's subkey: HChaCha20 of the
// key and the nonce's first 16 bytes, used with four zero bytes and the nonce's
// last 8 as the 96-bit nonce. The subkey lives on the stack only until the context
// holds it, and the context is freed (OpenSSL clears its key and state) when the
// operation ends, on every path.
class SubkeyContext {
 public:
  SubkeyContext(const Key& key, std::span<const std::uint8_t, XCHACHA_NONCE_BYTES> nonce,
                bool encrypt)
      : ctx_(EVP_CIPHER_CTX_new()) {
    if (ctx_ == nullptr) throw std::bad_alloc();
    std::uint8_t subkey[KEY_BYTES];
    crypto_core_hchacha20(subkey, nonce.data(), key.data(), nullptr);
    std::uint8_t iv[CHACHA_NONCE_BYTES] = {};
    std::copy_n(nonce.data() + HCHACHA_INPUT_BYTES, XCHACHA_NONCE_BYTES - HCHACHA_INPUT_BYTES,
                iv + 4);
    const int keyed = EVP_CipherInit_ex2(ctx_, chacha20_poly1305(), subkey, iv, encrypt ? 1 : 0,
                                         nullptr);
    OPENSSL_cleanse(subkey, sizeof subkey);
    if (keyed != 1) {
      EVP_CIPHER_CTX_free(ctx_);
      internal_fault("ChaCha20-Poly1305 key setup failed");
    }
  }
  ~SubkeyContext() { EVP_CIPHER_CTX_free(ctx_); }
  SubkeyContext(const SubkeyContext&) = delete;
  SubkeyContext& operator=(const SubkeyContext&) = delete;
  EVP_CIPHER_CTX* get() const noexcept { return ctx_; }

 private:
  EVP_CIPHER_CTX* ctx_;
};

namespace {

// OpenSSL decrypts while it authenticates, so the tag is settled only at the final
// step; on a mismatch the output is wiped and never released.
std::expected<void, SealwrightError> decrypt_openssl(
    const Key& key, std::span<const std::uint8_t, XCHACHA_NONCE_BYTES> nonce,
    std::span<const std::uint8_t> body, std::span<const std::uint8_t, TAG_BYTES> tag,
    std::span<const std::uint8_t> aad, std::uint8_t* out) {
  std::uint8_t expected_tag[TAG_BYTES];  // SET_TAG takes a writable pointer
  std::copy_n(tag.data(), TAG_BYTES, expected_tag);
  const SubkeyContext context(key, nonce, false);
  EVP_CIPHER_CTX* ctx = context.get();
  int written = 0;
  if (EVP_DecryptUpdate(ctx, nullptr, &written, aad.data(), as_int(aad.size())) != 1 ||
      EVP_DecryptUpdate(ctx, out, &written, body.data(), as_int(body.size())) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_SET_TAG, as_int(TAG_BYTES), expected_tag) != 1) {
    internal_fault("ChaCha20-Poly1305 decryption failed");
  }
  // The tag is compared in constant time inside the final step.
  if (EVP_DecryptFinal_ex(ctx, out + body.size(), &written) != 1) {
    OPENSSL_cleanse(out, body.size());
    return std::unexpected(SealwrightError::Tampered);
  }
  return {};
}

// libsodium derives and wipes the subkey itself, and verifies the tag before it
// decrypts anything.
std::expected<void, SealwrightError> decrypt_sodium(
    const Key& key, std::span<const std::uint8_t, XCHACHA_NONCE_BYTES> nonce,
    std::span<const std::uint8_t> body, std::span<const std::uint8_t, TAG_BYTES> tag,
    std::span<const std::uint8_t> aad, std::uint8_t* out) noexcept {
  if (crypto_aead_xchacha20poly1305_ietf_decrypt_detached(out, nullptr, body.data(), body.size(),
                                                          tag.data(), aad.data(), aad.size(),
                                                          nonce.data(), key.data()) != 0) {
    return std::unexpected(SealwrightError::Tampered);
  }
  return {};
}

}  // namespace

Key::Key(std::span<const std::uint8_t, KEY_BYTES> key) noexcept {
  std::memcpy(bytes_.data(), key.data(), KEY_BYTES);
}

// A moved-from key is wiped at once, so no copy of the key outlives its owner.
Key::Key(Key&& other) noexcept : bytes_(other.bytes_) {
  sodium_memzero(other.bytes_.data(), other.bytes_.size());
}

Key::~Key() { sodium_memzero(bytes_.data(), bytes_.size()); }

AeadEngine engine_for(std::size_t size) noexcept {
  return size >= OPENSSL_MIN_BYTES ? AeadEngine::OpenSsl : AeadEngine::Sodium;
}

Sealer::Sealer(const Key& key, std::span<const std::uint8_t, XCHACHA_NONCE_BYTES> nonce,
               std::span<const std::uint8_t> aad, std::size_t size)
    : Sealer(engine_for(size), key, nonce, aad, size) {}

Sealer::Sealer(AeadEngine engine, const Key& key,
               std::span<const std::uint8_t, XCHACHA_NONCE_BYTES> nonce,
               std::span<const std::uint8_t> aad, std::size_t size)
    : key_(key), nonce_(nonce), aad_(aad), size_(size) {
  if (engine == AeadEngine::Sodium) return;
  openssl_ = std::make_unique<SubkeyContext>(key, nonce, true);
  int written = 0;
  if (EVP_EncryptUpdate(openssl_->get(), nullptr, &written, aad.data(), as_int(aad.size())) != 1) {
    internal_fault("ChaCha20-Poly1305 encryption failed");
  }
}

// Frees the context, which clears the subkey and the cipher state.
Sealer::~Sealer() = default;

void Sealer::update(std::span<const std::uint8_t> plaintext, std::uint8_t* ciphertext) {
  if (!openssl_) {
    if (plaintext.size() != size_) internal_fault("libsodium seals a message in one piece");
    crypto_aead_xchacha20poly1305_ietf_encrypt_detached(ciphertext, tag_, nullptr,
                                                        plaintext.data(), plaintext.size(),
                                                        aad_.data(), aad_.size(), nullptr,
                                                        nonce_.data(), key_.data());
    return;
  }
  evp_seal_update(openssl_->get(), plaintext, ciphertext, "ChaCha20-Poly1305 encryption failed");
}

void Sealer::finish(std::span<std::uint8_t, TAG_BYTES> tag) {
  if (!openssl_) {
    std::copy_n(tag_, TAG_BYTES, tag.data());
    return;
  }
  evp_seal_finish(openssl_->get(), tag, "ChaCha20-Poly1305 encryption failed");
}

void seal_with(AeadEngine engine, const Key& key,
               std::span<const std::uint8_t, XCHACHA_NONCE_BYTES> nonce,
               std::span<const std::uint8_t> aad, std::span<const std::uint8_t> plaintext,
               std::uint8_t* ciphertext, std::span<std::uint8_t, TAG_BYTES> tag) {
  Sealer sealer(engine, key, nonce, aad, plaintext.size());
  sealer.update(plaintext, ciphertext);
  sealer.finish(tag);
}

void seal(const Key& key, std::span<const std::uint8_t, XCHACHA_NONCE_BYTES> nonce,
          std::span<const std::uint8_t> aad, std::span<const std::uint8_t> plaintext,
          std::uint8_t* ciphertext, std::span<std::uint8_t, TAG_BYTES> tag) {
  seal_with(engine_for(plaintext.size()), key, nonce, aad, plaintext, ciphertext, tag);
}

std::expected<void, SealwrightError> decrypt_with(
    AeadEngine engine, const Key& key, std::span<const std::uint8_t, XCHACHA_NONCE_BYTES> nonce,
    std::span<const std::uint8_t> ciphertext, std::span<const std::uint8_t, TAG_BYTES> tag,
    std::span<const std::uint8_t> aad, std::uint8_t* out) {
  if (engine == AeadEngine::OpenSsl) return decrypt_openssl(key, nonce, ciphertext, tag, aad, out);
  return decrypt_sodium(key, nonce, ciphertext, tag, aad, out);
}

std::expected<void, SealwrightError> decrypt(const Key& key,
                                             std::span<const std::uint8_t, XCHACHA_NONCE_BYTES> nonce,
                                             std::span<const std::uint8_t> ciphertext,
                                             std::span<const std::uint8_t, TAG_BYTES> tag,
                                             std::span<const std::uint8_t> aad, std::uint8_t* out) {
  return decrypt_with(engine_for(ciphertext.size()), key, nonce, ciphertext, tag, aad, out);
}

}  // namespace sealwright::xchacha_backend
