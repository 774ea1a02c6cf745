// Size limits and fixed values of the token format.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace sealwright {

// Longest token text the opener accepts; longer text is refused before it is split.
inline constexpr std::size_t MAX_TOKEN_BYTES = 32768;
// Longest plaintext the sealer accepts.
inline constexpr std::size_t MAX_PLAINTEXT_BYTES = 16384;
// Longest purpose the sealer accepts: the range of the context's one-byte length field.
inline constexpr std::size_t MAX_PURPOSE_BYTES = 255;
// The only context format version that is written or read.
inline constexpr std::uint8_t CONTEXT_VERSION = 1;
// The purpose used on both sides when the caller names none.
inline constexpr std::string_view DEFAULT_PURPOSE = "session";

inline constexpr std::size_t AES_NONCE_BYTES = 12;
inline constexpr std::size_t XCHACHA_NONCE_BYTES = 24;
inline constexpr std::size_t TAG_BYTES = 16;
inline constexpr std::size_t KEY_BYTES = 32;
inline constexpr std::size_t MASTER_KEY_BYTES = 16;
// Bytes of the context ahead of the purpose: version, expiry, purpose length.
inline constexpr std::size_t CONTEXT_HEADER_BYTES = 10;

}  // namespace sealwright
