/*
 * Maps each error kind to a fixed message. Most messages are string literals; the two limit
 * messages are built at compile time from the limit constants into 64-character buffers.
 */
#include "error.h"

#include <array>

#include "token_limits.h"

namespace sealwright {
namespace {

// Writes a limit as plain decimal digits at compile time, so the two limit
// messages cannot drift from the constants they quote.
template <std::size_t N>
struct Text {
  // Callers keep the total text within N characters, because append writes without a bounds check.
  std::array<char, N> chars{};
  std::size_t size = 0;
  constexpr void append(std::string_view s) {
    for (char c : s) chars[size++] = c;
  }
  constexpr void append_decimal(std::size_t value) {
    // Twenty digits hold the largest 64-bit size_t, 18446744073709551615.
    char digits[20];
    std::size_t count = 0;
    // The do-while writes "0" for zero. For 1234, the digits land as '4','3','2','1' and are then
    // copied back in reverse, giving "1234".
    do {
      digits[count++] = static_cast<char>('0' + value % 10);
      value /= 10;
    } while (value != 0);
    while (count != 0) chars[size++] = digits[--count];
  }
  constexpr std::string_view view() const { return {chars.data(), size}; }
};

constexpr Text<64> limit_message(std::string_view subject, std::size_t limit) {
  Text<64> text;
  text.append(subject);
  text.append(" exceeds the ");
  text.append_decimal(limit);
  text.append("-byte limit");
  return text;
}

// These are namespace-scope constants, so the views that message() returns into them stay valid
// for the whole program.
constexpr Text<64> PURPOSE_TOO_LONG = limit_message("purpose", MAX_PURPOSE_BYTES);
constexpr Text<64> PLAINTEXT_TOO_LONG = limit_message("plaintext", MAX_PLAINTEXT_BYTES);

}  // namespace

std::string_view message(SealwrightError error) noexcept {
  switch (error) {
    case SealwrightError::MissingKey:
      return "the key or key_env must be passed";
    case SealwrightError::InvalidKeyEnv:
      return "the value of key_env is invalid";
    case SealwrightError::ConflictingKey:
      return "key and key_env were both provided \u2014 pass exactly one";
    case SealwrightError::InvalidToken:
      return "invalid token";
    case SealwrightError::Tampered:
      return "the data has been modified";
    case SealwrightError::Expired:
      return "token has expired";
    case SealwrightError::ZeroExpiry:
      return "expires_at must be greater than zero \u2014 pass None for no expiry";
    case SealwrightError::PurposeMismatch:
      return "token was not minted for the expected purpose";
    case SealwrightError::EmptyPurpose:
      return "purpose must not be empty \u2014 pass None for the default instead";
    case SealwrightError::PurposeTooLong:
      return PURPOSE_TOO_LONG.view();
    case SealwrightError::PlaintextTooLong:
      return PLAINTEXT_TOO_LONG.view();
    case SealwrightError::InvalidUtf8:
      return "decrypted data was not valid UTF-8";
    case SealwrightError::InvalidBase64:
      return "base64 is invalid";
    case SealwrightError::RandomUnavailable:
      return "operating system randomness is unavailable";
  }
  // This is reached only for a value outside the enumerators, such as one cast from an integer.
  return "unknown error";
}

}  // namespace sealwright
