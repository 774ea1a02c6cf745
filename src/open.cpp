// Opening: the token library's read path.
#include <openssl/crypto.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <span>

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

// Room on the stack for the nonce and the context of any token the sealer writes;
// the longer segments of a hostile token are decoded on the heap, only so that
// their Base64 is judged like any other.
constexpr std::size_t NONCE_ROOM = 32;
constexpr std::size_t CONTEXT_ROOM = 384;
static_assert(NONCE_ROOM >= XCHACHA_NONCE_BYTES && CONTEXT_ROOM >= CONTEXT_HEADER_BYTES + MAX_PURPOSE_BYTES);

// Decodes `text` into `stack` when it fits, else into `heap`.
std::optional<std::span<const std::uint8_t>> decode_segment(std::string_view text,
                                                            std::span<std::uint8_t> stack,
                                                            std::unique_ptr<std::uint8_t[]>& heap) {
  std::uint8_t* room = stack.data();
  if (base64::decoded_capacity(text.size()) > stack.size()) {
    heap = std::make_unique_for_overwrite<std::uint8_t[]>(base64::decoded_capacity(text.size()));
    room = heap.get();
  }
  const std::optional<std::size_t> size = base64::decode(text, room);
  if (!size) return std::nullopt;
  return std::span<const std::uint8_t>(room, *size);
}

// The decoded length of a ciphertext segment, read from its length and its pads
// (public: the caller learns it anyway); only meaningful once the text decodes.
std::size_t sealed_size_of(std::string_view text) noexcept {
  const std::size_t n = text.size();
  if (n < 4) return 0;
  const std::size_t pads = (text[n - 1] == '=') + (text[n - 1] == '=' && text[n - 2] == '=');
  return n / 4 * 3 - pads;
}

// Decodes a ciphertext segment of `body_size` + 16 bytes: the body's whole
// three-byte groups straight into `body`, the groups that hold the body's last
// bytes and the tag through a small buffer. A valid segment has its pads in its
// final group, which always lies in the second part (the tag alone fills more
// than five groups), so the first part must decode to whole groups exactly.
bool decode_sealed(std::string_view text, std::uint8_t* body, std::size_t body_size,
                   std::span<std::uint8_t, TAG_BYTES> tag) noexcept {
  const std::size_t head_bytes = body_size / 3 * 3;
  const std::size_t head_chars = head_bytes / 3 * 4;
  const std::optional<std::size_t> head = base64::decode(text.substr(0, head_chars), body);
  std::uint8_t tail[TAG_BYTES + 8];
  const std::string_view tail_text = text.substr(head_chars);
  if (base64::decoded_capacity(tail_text.size()) > sizeof tail) return false;
  const std::optional<std::size_t> rest = base64::decode(tail_text, tail);
  const std::size_t body_rest = body_size - head_bytes;
  if (!head || *head != head_bytes || !rest || *rest != body_rest + TAG_BYTES) return false;
  std::copy_n(tail, body_rest, body + head_bytes);
  std::copy_n(tail + body_rest, TAG_BYTES, tag.data());
  return true;
}

}  // namespace

// Opening needs no heap buffer for a genuine token: the nonce and the context are
// decoded on the stack, and the ciphertext straight into the result, where it is
// decrypted in place. The body is decoded whole and then decrypted, rather than a
// chunk at a time: every segment's Base64 must be judged before the nonce's
// length (which names the backend) is, and libsodium's engines verify the tag
// before they decrypt anything, so they need the whole ciphertext at once. Both
// passes run over the result while it sits in cache (16 KiB and a tag at most
// for a token the sealer writes).
std::expected<void, SealwrightError> Sealwright::decrypt_for_at(std::string_view token,
                                                                std::string_view purpose,
                                                                std::uint64_t now,
                                                                OutputBuffer& out) const {
  // Refused before anything is split or decoded, so oversized text costs nothing.
  if (token.size() > MAX_TOKEN_BYTES) return std::unexpected(SealwrightError::InvalidToken);
  const std::optional<TokenSegments> segments = split_token(token);
  if (!segments) return std::unexpected(SealwrightError::InvalidToken);

  // All three segments are decoded before any decoded length is judged.
  std::uint8_t nonce_room[NONCE_ROOM];
  std::uint8_t context_room[CONTEXT_ROOM];
  std::unique_ptr<std::uint8_t[]> nonce_heap, context_heap;
  const auto nonce = decode_segment(segments->nonce, nonce_room, nonce_heap);
  const auto context = decode_segment(segments->context, context_room, context_heap);

  const std::string_view sealed_text = segments->ciphertext;
  bool sealed_valid = sealed_text.size() % 4 == 0;
  const std::size_t sealed_size = sealed_valid ? sealed_size_of(sealed_text) : 0;
  std::uint8_t* plaintext = nullptr;
  std::size_t plaintext_size = 0;
  std::uint8_t tag[TAG_BYTES];
  PlaintextGuard guard;
  if (sealed_valid && sealed_size >= TAG_BYTES) {
    plaintext_size = sealed_size - TAG_BYTES;
    plaintext = out.reserve(plaintext_size);
    guard.watch(plaintext, plaintext_size);
    sealed_valid = decode_sealed(sealed_text, plaintext, plaintext_size, tag);
  } else if (sealed_valid) {
    // Shorter than a tag (Tampered below), but its Base64 is judged first.
    std::uint8_t scratch[TAG_BYTES + 2];
    sealed_valid = base64::decode(sealed_text, scratch).has_value();
  }
  if (!nonce || !context || !sealed_valid) return std::unexpected(SealwrightError::InvalidBase64);

  const auto opened = with_key([&]<AeadKey Key>(const Key& key) -> std::expected<void, SealwrightError> {
    // The nonce length names the backend that minted the token; only ours is tried.
    if (nonce->size() != Key::NONCE_BYTES) return std::unexpected(SealwrightError::InvalidToken);
    if (plaintext == nullptr) return std::unexpected(SealwrightError::Tampered);
    return decrypt(key, std::span<const std::uint8_t, Key::NONCE_BYTES>(nonce->data(), Key::NONCE_BYTES),
                   {plaintext, plaintext_size}, std::span<const std::uint8_t, TAG_BYTES>(tag), *context,
                   plaintext);
  });
  if (!opened) return opened;

  // Only an authentic context is believed.
  const std::optional<aad::ContextView> parsed = aad::Context::view_bytes(*context);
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
