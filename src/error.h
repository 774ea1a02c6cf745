// The one error type of the token library: a kind without payload, each with a fixed message.
#pragma once

#include <string_view>

#include "codec/utf8.h"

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

// The kind's message text: lower case, no full stop, no detail of the input.
std::string_view message(SealwrightError error) noexcept;

// A sealing failure: its kind and, for InvalidUtf8 (a plaintext that is not
// UTF-8), where the first ill-formed sequence starts and how long it is, so the
// caller can word its own message; the kind's text describes an opened token.
struct SealError {
  SealwrightError kind;
  Utf8Check utf8{};

  friend bool operator==(const SealError& error, SealwrightError other) noexcept {
    return error.kind == other;
  }
};

}  // namespace sealwright
