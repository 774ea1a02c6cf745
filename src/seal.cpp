// Sealing: the token library's write path.
#include <array>
#include <cstring>
#include <memory>

#include "aad.h"
#include "codec/utf8.h"
#include "crypto/aead.h"
#include "crypto/random_source.h"
#include "fault.h"
#include "sealwright.h"
#include "token.h"

namespace sealwright {

std::expected<void, SealError> Sealwright::check_seal_inputs(
    std::span<const std::uint8_t> plaintext, std::optional<std::uint64_t> expires_at,
    std::string_view purpose) const noexcept {
  // Checked first, whatever the size: a token whose plaintext is not UTF-8 would
  // authenticate and then never open.
  if (const Utf8Check utf8 = check_utf8(plaintext); !utf8.ok()) {
    return std::unexpected(SealError{SealwrightError::InvalidUtf8, utf8});
  }
  if (plaintext.size() > MAX_PLAINTEXT_BYTES) return std::unexpected(SealError{SealwrightError::PlaintextTooLong});
  // 0 in a token means "no expiry", so an explicit 0 would silently mean forever.
  if (expires_at && *expires_at == 0) return std::unexpected(SealError{SealwrightError::ZeroExpiry});
  if (purpose.empty()) return std::unexpected(SealError{SealwrightError::EmptyPurpose});
  if (purpose.size() > MAX_PURPOSE_BYTES) return std::unexpected(SealError{SealwrightError::PurposeTooLong});
  return {};
}

void Sealwright::write_token(std::span<const std::uint8_t> plaintext, std::uint64_t expires_at,
                             std::string_view purpose, std::span<const std::uint8_t> nonce,
                             OutputBuffer& out) const {
  const aad::ContextBytes context = aad::Context::to_bytes(expires_at, purpose);

  // The sealed buffer: the plaintext, encrypted in place, then its tag.
  const std::size_t sealed_size = plaintext.size() + TAG_BYTES;
  const auto sealed = std::make_unique_for_overwrite<std::uint8_t[]>(sealed_size);
  if (!plaintext.empty()) std::memcpy(sealed.get(), plaintext.data(), plaintext.size());
  const std::span<std::uint8_t> body(sealed.get(), plaintext.size());
  const std::span<std::uint8_t, TAG_BYTES> tag(sealed.get() + plaintext.size(), TAG_BYTES);

  with_key([&]<AeadKey Key>(const Key& key) {
    if (nonce.size() != Key::NONCE_BYTES) internal_fault("nonce has the backend's length");
    seal(key, nonce.first<Key::NONCE_BYTES>(), context.bytes(), body, tag);
  });

  const std::size_t length = token_length(nonce.size(), context.bytes().size(), sealed_size);
  char* text = reinterpret_cast<char*>(out.reserve(length));
  encode_token(nonce, context.bytes(), {sealed.get(), sealed_size}, {text, length});
}

std::expected<void, SealError> Sealwright::encrypt(std::span<const std::uint8_t> plaintext,
                                                   std::optional<std::uint64_t> expires_at,
                                                   std::optional<std::string_view> purpose,
                                                   OutputBuffer& out) const {
  const std::string_view resolved = purpose.value_or(DEFAULT_PURPOSE);
  if (auto checked = check_seal_inputs(plaintext, expires_at, resolved); !checked) {
    return checked;
  }
  return with_key([&]<AeadKey Key>(const Key&) -> std::expected<void, SealError> {
    std::array<std::uint8_t, Key::NONCE_BYTES> nonce;
    if (!fill_random(nonce)) return std::unexpected(SealError{SealwrightError::RandomUnavailable});
    write_token(plaintext, expires_at.value_or(0), resolved, nonce, out);
    return {};
  });
}

std::expected<std::string, SealError> Sealwright::encrypt(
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

}  // namespace sealwright
