// The caller's one secret: an unsigned 128-bit integer, kept as its 16 big-endian bytes.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "token_limits.h"

namespace sealwright {

using Uint128 = unsigned __int128;

struct MasterKey {
  std::array<std::uint8_t, MASTER_KEY_BYTES> big_endian{};

  // The one place the integer becomes its bytes, for the decimal parser and the
  // Python module's key conversion alike.
  static constexpr MasterKey from_u128(Uint128 value) noexcept {
    MasterKey key;
    for (std::size_t i = 0; i < MASTER_KEY_BYTES; ++i) {
      key.big_endian[MASTER_KEY_BYTES - 1 - i] = static_cast<std::uint8_t>(value >> (8 * i));
    }
    return key;
  }
};

// Parses the decimal text of an environment value: ASCII digits, optionally after
// one leading "+", at most 2**128 - 1. Nothing is trimmed; leading zeros never
// count towards the bound.
std::optional<MasterKey> parse_decimal_key(std::string_view text) noexcept;

// Overwrites the key with zeros in a way the compiler cannot drop.
void wipe(MasterKey& key) noexcept;

}  // namespace sealwright
