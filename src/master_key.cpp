#include "master_key.h"

#include <openssl/crypto.h>

namespace sealwright {

std::optional<MasterKey> parse_decimal_key(std::string_view text) noexcept {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  // Also refuses "", "+" and anything with a sign, a space or a line feed left in it.
  if (text.empty()) return std::nullopt;

  // value * 10 + digit stays within 128 bits exactly when value is below
  // MAX / 10, or equal to it and the digit at most MAX's last digit.
  constexpr Uint128 MAX = ~Uint128{0};
  constexpr Uint128 TENTH = MAX / 10;
  constexpr unsigned LAST_DIGIT = static_cast<unsigned>(MAX % 10);
  Uint128 value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<unsigned>(c - '0');
    if (value > TENTH || (value == TENTH && digit > LAST_DIGIT)) return std::nullopt;
    value = value * 10 + digit;
  }
  return MasterKey::from_u128(value);
}

void wipe(MasterKey& key) noexcept { OPENSSL_cleanse(key.big_endian.data(), key.big_endian.size()); }

}  // namespace sealwright
