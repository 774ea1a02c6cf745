// Sealing: the token library's write path.
#include <memory>

#include "aad.h"
#include "fault.h"
#include "random_source.h"
#include "sealwright.h"
#include "token.h"

namespace sealwright {

std::expected<void, SealwrightError> Sealwright::check_seal_inputs(
    std::size_t plaintext_size, std::optional<std::uint64_t> expires_at,
    std::string_view purpose) const noexcept {
  if (plaintext_size > MAX_PLAINTEXT_BYTES) return std::unexpected(SealwrightError::PlaintextTooLong);
  // 0 in a token means "no expiry", so an explicit 0 would silently mean forever.
  if (expires_at && *expires_at == 0) return std::unexpected(SealwrightError::ZeroExpiry);
  if (purpose.empty()) return std::unexpected(SealwrightError::EmptyPurpose);
  if (purpose.size() > MAX_PURPOSE_BYTES) return std::unexpected(SealwrightError::PurposeTooLong);
  return {};
}

void Sealwright::seal(std::span<const std::uint8_t> plaintext, std::uint64_t expires_at,
                      std::string_view purpose, std::span<const std::uint8_t> nonce,
                      OutputBuffer& out) const {
  const aad::ContextBytes context = aad::Context::to_bytes(expires_at, purpose);

  // The sealed buffer: the ciphertext, encrypted straight from the caller's
  // bytes, then its tag.
  const std::size_t sealed_size = plaintext.size() + TAG_BYTES;
  const auto sealed = std::make_unique_for_overwrite<std::uint8_t[]>(sealed_size);
  const std::span<std::uint8_t, TAG_BYTES> tag(sealed.get() + plaintext.size(), TAG_BYTES);

  if (const auto* xchacha = xchacha_key()) {
    xchacha_backend::seal(*xchacha, nonce.first<XCHACHA_NONCE_BYTES>(), context.bytes(), plaintext,
                          sealed.get(), tag);
  } else {
    aes_backend::seal(*aes_key(), nonce.first<AES_NONCE_BYTES>(), context.bytes(), plaintext,
                      sealed.get(), tag);
  }

  const std::size_t length = token_length(nonce.size(), context.bytes().size(), sealed_size);
  char* text = reinterpret_cast<char*>(out.reserve(length));
  encode_token(nonce, context.bytes(), {sealed.get(), sealed_size}, {text, length});
}

std::expected<void, SealwrightError> Sealwright::encrypt(std::span<const std::uint8_t> plaintext,
                                                         std::optional<std::uint64_t> expires_at,
                                                         std::optional<std::string_view> purpose,
                                                         OutputBuffer& out) const {
  const std::string_view resolved = purpose.value_or(DEFAULT_PURPOSE);
  if (auto checked = check_seal_inputs(plaintext.size(), expires_at, resolved); !checked) {
    return checked;
  }
  std::uint8_t nonce[XCHACHA_NONCE_BYTES];
  const std::span<std::uint8_t> drawn(nonce, nonce_size());
  if (!fill_random(drawn)) return std::unexpected(SealwrightError::RandomUnavailable);
  seal(plaintext, expires_at.value_or(0), resolved, drawn, out);
  return {};
}

std::expected<std::string, SealwrightError> Sealwright::encrypt(
    std::string_view plaintext, std::optional<std::uint64_t> expires_at,
    std::optional<std::string_view> purpose) const {
  StringOutput out;
  const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(plaintext.data()),
                                            plaintext.size());
  if (auto sealed = encrypt(bytes, expires_at, purpose, out); !sealed) {
    return std::unexpected(sealed.error());
  }
  return std::move(out.text);
}

std::expected<void, SealwrightError> Sealwright::encrypt_with_nonce(
    std::span<const std::uint8_t> plaintext, std::optional<std::uint64_t> expires_at,
    std::optional<std::string_view> purpose, std::span<const std::uint8_t> nonce,
    OutputBuffer& out) const {
  const std::string_view resolved = purpose.value_or(DEFAULT_PURPOSE);
  if (auto checked = check_seal_inputs(plaintext.size(), expires_at, resolved); !checked) {
    return checked;
  }
  if (nonce.size() != nonce_size()) internal_fault("nonce has the backend's length");
  seal(plaintext, expires_at.value_or(0), resolved, nonce, out);
  return {};
}

}  // namespace sealwright
