// The one error type of the token library: a kind without payload, each with a fixed message.
#pragma once

#include <string_view>

namespace sealwright {

// Declared order matters to nobody at run time, but it is the documented order.
enum class SealwrightError {
  MissingKey,
  InvalidKeyEnv,
  ConflictingKey,
  InvalidToken,
  Tampered,
  Expired,
  ZeroExpiry,
  PurposeMismatch,
  EmptyPurpose,
  PurposeTooLong,
  PlaintextTooLong,
  InvalidUtf8,
  InvalidBase64,
  RandomUnavailable,
};

inline constexpr int SEALWRIGHT_ERROR_KINDS = 14;

// The kind's message text: lower case, no full stop, no detail of the input.
std::string_view message(SealwrightError error) noexcept;

}  // namespace sealwright
