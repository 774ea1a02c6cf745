// Opening: the token library's read path.
#include <openssl/crypto.h>

#include <memory>

#include "aad.h"
#include "codec/base64.h"
#include "codec/utf8.h"
#include "crypto/aead.h"
#include "sealwright.h"
#include "token.h"

namespace sealwright {
namespace {

// Wipes what was decrypted unless the plaintext is handed over.
class PlaintextGuard {
 public:
  ~PlaintextGuard() {
    if (data_ != nullptr) OPENSSL_cleanse(data_, size_);
  }
  // From the moment the room for the plaintext exists.
  void watch(std::uint8_t* data, std::size_t size) noexcept {
    data_ = data;
    size_ = size;
  }
  void release() noexcept { data_ = nullptr; }

 private:
  std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
};

}  // namespace

std::expected<void, SealwrightError> Sealwright::decrypt_for_at(std::string_view token,
                                                                std::string_view purpose,
                                                                std::uint64_t now,
                                                                OutputBuffer& out) const {
  // Refused before anything is split or decoded, so oversized text costs nothing.
  if (token.size() > MAX_TOKEN_BYTES) return std::unexpected(SealwrightError::InvalidToken);
  const std::optional<TokenSegments> segments = split_token(token);
  if (!segments) return std::unexpected(SealwrightError::InvalidToken);

  // All three segments are decoded, into one buffer, before any length is judged.
  const std::size_t nonce_room = base64::decoded_capacity(segments->nonce.size());
  const std::size_t context_room = base64::decoded_capacity(segments->context.size());
  const auto decoded = std::make_unique_for_overwrite<std::uint8_t[]>(
      nonce_room + context_room + base64::decoded_capacity(segments->ciphertext.size()));
  std::uint8_t* const nonce_data = decoded.get();
  std::uint8_t* const context_data = nonce_data + nonce_room;
  std::uint8_t* const sealed_data = context_data + context_room;
  const auto nonce_size_decoded = base64::decode(segments->nonce, nonce_data);
  const auto context_size = base64::decode(segments->context, context_data);
  const auto sealed_size = base64::decode(segments->ciphertext, sealed_data);
  if (!nonce_size_decoded || !context_size || !sealed_size) {
    return std::unexpected(SealwrightError::InvalidBase64);
  }

  const std::span<const std::uint8_t> context(context_data, *context_size);
  std::uint8_t* plaintext = nullptr;
  std::size_t plaintext_size = 0;
  PlaintextGuard guard;
  const auto opened = with_key([&]<AeadKey Key>(const Key& key) -> std::expected<void, SealwrightError> {
    // The nonce length names the backend that minted the token; only ours is tried.
    if (*nonce_size_decoded != Key::NONCE_BYTES) return std::unexpected(SealwrightError::InvalidToken);
    const auto parts = split_tag({sealed_data, *sealed_size});
    if (!parts) return std::unexpected(SealwrightError::Tampered);
    plaintext_size = parts->ciphertext.size();
    plaintext = out.reserve(plaintext_size);
    guard.watch(plaintext, plaintext_size);
    return decrypt(key, std::span<const std::uint8_t, Key::NONCE_BYTES>(nonce_data, Key::NONCE_BYTES),
                   parts->ciphertext, parts->tag, context, plaintext);
  });
  if (!opened) return opened;

  // Only an authentic context is believed.
  const std::optional<aad::Context> parsed = aad::Context::from_bytes(context);
  if (!parsed) return std::unexpected(SealwrightError::InvalidToken);
  if (parsed->purpose != purpose) return std::unexpected(SealwrightError::PurposeMismatch);
  // Accepted when there is no expiry (0) or now < expires_at, in one comparison.
  if (parsed->expires_at - 1 < now) return std::unexpected(SealwrightError::Expired);
  if (!is_utf8({plaintext, plaintext_size})) return std::unexpected(SealwrightError::InvalidUtf8);

  guard.release();
  return {};
}

std::expected<std::string, SealwrightError> Sealwright::decrypt_for_at(std::string_view token,
                                                                       std::string_view purpose,
                                                                       std::uint64_t now) const {
  StringOutput out;
  if (auto opened = decrypt_for_at(token, purpose, now, out); !opened) {
    return std::unexpected(opened.error());
  }
  return std::move(out.text);
}

}  // namespace sealwright
