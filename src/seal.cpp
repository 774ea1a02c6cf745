// Sealing: the token library's write path.
#include <array>

#include "aad.h"
#include "codec/base64.h"
#include "codec/utf8.h"
#include "crypto/aead.h"
#include "crypto/random_source.h"
#include "fault.h"
#include "sealwright.h"
#include "token.h"

namespace sealwright {

std::expected<void, SealError> Sealwright::check_seal_inputs(
    std::span<const std::uint8_t> plaintext, const std::optional<std::uint64_t>& expires_at,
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

namespace {

// Sealing encrypts the caller's bytes a chunk at a time into a buffer on the
// stack and encodes each chunk straight into the token text, so the ciphertext
// never exists whole and no heap buffer is needed. A chunk is a multiple of 3
// bytes, so every chunk but the last encodes to whole Base64 groups with no pad,
// and of the AES block; 6 KiB of ciphertext plus 8 KiB of text stay in L1. Each
// chunk costs one call into the AEAD library, so halving the chunk (3 KiB) made a
// 16 KiB seal about 9% slower (Seal/aes/string/16384 in bench/seal_open_bench.cpp).
// The last chunk is followed by the tag, which ends the same segment.
constexpr std::size_t SEAL_CHUNK_BYTES = 48 * 128;
static_assert(SEAL_CHUNK_BYTES % 3 == 0 && SEAL_CHUNK_BYTES % 16 == 0);
// libsodium's one-shot engines must get the whole message in one piece.
static_assert(SEAL_CHUNK_BYTES >= aes_backend::SODIUM_MAX_BYTES &&
              SEAL_CHUNK_BYTES >= xchacha_backend::OPENSSL_MIN_BYTES - 1);

// The whole token under `nonce`. A message that fits one chunk (every message
// libsodium's engines serve does) is sealed in one call, its tag straight after
// it, before any of the token text is written: writing the text's head first
// made the AEAD's loads wait behind its masked stores, and a 64-byte seal 20 ns
// slower (151 against 128 ns, Seal/aes/buffer/64 in bench/seal_open_bench.cpp).
template <AeadKey Key>
void write_token_with(const Key& key, std::span<const std::uint8_t> plaintext,
                      std::uint64_t expires_at, std::string_view purpose,
                      std::span<const std::uint8_t, Key::NONCE_BYTES> nonce, OutputBuffer& out) {
  const aad::ContextBytes context = aad::Context::to_bytes(expires_at, purpose);
  const std::size_t length =
      token_length(nonce.size(), context.bytes().size(), plaintext.size() + TAG_BYTES);
  std::uint8_t chunk[SEAL_CHUNK_BYTES + TAG_BYTES];
  std::span<const std::uint8_t> rest = plaintext;
  const auto tag_after = [&chunk](std::size_t size) {
    return std::span<std::uint8_t, TAG_BYTES>(chunk + size, TAG_BYTES);
  };
  char* text;
  char* p;
  if (rest.size() <= SEAL_CHUNK_BYTES) {
    seal(key, nonce, context.bytes(), rest, chunk, tag_after(rest.size()));
    text = reinterpret_cast<char*>(out.reserve(length));
    p = write_token_head(nonce, context.bytes(), text);
  } else {
    text = reinterpret_cast<char*>(out.reserve(length));
    p = write_token_head(nonce, context.bytes(), text);
    typename Key::Sealer sealer(key, nonce, context.bytes(), plaintext.size());
    for (; rest.size() > SEAL_CHUNK_BYTES; rest = rest.subspan(SEAL_CHUNK_BYTES)) {
      sealer.update(rest.first(SEAL_CHUNK_BYTES), chunk);
      base64::encode({chunk, SEAL_CHUNK_BYTES}, p);
      p += base64::encoded_length(SEAL_CHUNK_BYTES);
    }
    sealer.update(rest, chunk);
    sealer.finish(tag_after(rest.size()));
  }
  // The last (or only) chunk and the tag end the ciphertext segment.
  base64::encode({chunk, rest.size() + TAG_BYTES}, p);
  p += base64::encoded_length(rest.size() + TAG_BYTES);
  if (p != text + length) internal_fault("ciphertext buffer has the encoded length");
}

}  // namespace

void Sealwright::write_token(std::span<const std::uint8_t> plaintext, std::uint64_t expires_at,
                             std::string_view purpose, std::span<const std::uint8_t> nonce,
                             OutputBuffer& out) const {
  with_key([&]<AeadKey Key>(const Key& key) {
    if (nonce.size() != Key::NONCE_BYTES) internal_fault("nonce has the backend's length");
    write_token_with(key, plaintext, expires_at, purpose, nonce.first<Key::NONCE_BYTES>(), out);
  });
}

std::expected<void, SealError> Sealwright::encrypt(std::span<const std::uint8_t> plaintext,
                                                   const std::optional<std::uint64_t>& expires_at,
                                                   const std::optional<std::string_view>& purpose,
                                                   OutputBuffer& out) const {
  const std::string_view resolved = purpose.value_or(DEFAULT_PURPOSE);
  if (auto checked = check_seal_inputs(plaintext, expires_at, resolved); !checked) {
    return checked;
  }
  return with_key([&]<AeadKey Key>(const Key& key) -> std::expected<void, SealError> {
    std::array<std::uint8_t, Key::NONCE_BYTES> nonce;
    if (!fill_random(nonce)) return std::unexpected(SealError{SealwrightError::RandomUnavailable});
    write_token_with(key, plaintext, expires_at.value_or(0), resolved,
                     std::span<const std::uint8_t, Key::NONCE_BYTES>(nonce), out);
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
