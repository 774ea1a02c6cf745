/*
 * Computes the exact length of a token's text, writes its three Base64 segments with "." between
 * them, and splits token text back into those segments. encode_token checks the buffer length
 * against token_length first, so its writes fill the buffer exactly.
 */
#include "token.h"

#include "codec/base64.h"
#include "fault.h"

namespace sealwright {

std::size_t token_length(std::size_t nonce, std::size_t context, std::size_t sealed) noexcept {
  // The 2 counts the two "." separators.
  return base64::encoded_length(nonce) + base64::encoded_length(context) +
         base64::encoded_length(sealed) + 2;
}

void encode_token(std::span<const std::uint8_t> nonce, std::span<const std::uint8_t> context,
                  std::span<const std::uint8_t> sealed, std::span<char> out) {
  // A mismatch would write past or short of the buffer, so it stops here first.
  if (out.size() != token_length(nonce.size(), context.size(), sealed.size())) {
    internal_fault("token buffer has the encoded length");
  }
  char* p = out.data();
  base64::encode(nonce, p);
  p += base64::encoded_length(nonce.size());
  *p++ = '.';
  base64::encode(context, p);
  p += base64::encoded_length(context.size());
  *p++ = '.';
  base64::encode(sealed, p);
}

std::optional<TokenSegments> split_token(std::string_view text) noexcept {
  const std::size_t first = text.find('.');
  if (first == std::string_view::npos) return std::nullopt;
  // For "a..b", first is 1 and second is 2, giving an empty context and ciphertext "b".
  const std::size_t second = text.find('.', first + 1);
  if (second == std::string_view::npos) return std::nullopt;
  return TokenSegments{text.substr(0, first), text.substr(first + 1, second - first - 1),
                       text.substr(second + 1)};
}

}  // namespace sealwright
