#include "master_key.h"

#include <openssl/crypto.h>

namespace sealwright {

std::optional<MasterKey> parse_decimal_key(std::string_view text) noexcept {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  // Also refuses "", "+" and anything with a sign, a space or a line feed left in it.
  if (text.empty()) return std::nullopt;

  // The value as two 64-bit halves; each step computes value * 10 + digit and
  // refuses a carry out of the high half.
  std::uint64_t high = 0;
  std::uint64_t low = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // low * 10 + digit split into 32-bit pieces to keep every carry visible.
    const std::uint64_t low_lo = (low & 0xFFFFFFFFu) * 10 + digit;
    const std::uint64_t low_hi = (low >> 32) * 10 + (low_lo >> 32);
    const std::uint64_t carry = low_hi >> 32;
    low = (low_hi << 32) | (low_lo & 0xFFFFFFFFu);
    if (high > (UINT64_MAX - carry) / 10) return std::nullopt;
    high = high * 10 + carry;
  }

  MasterKey key;
  for (std::size_t i = 0; i < 8; ++i) {
    key.big_endian[7 - i] = static_cast<std::uint8_t>(high >> (8 * i));
    key.big_endian[15 - i] = static_cast<std::uint8_t>(low >> (8 * i));
  }
  return key;
}

void wipe(MasterKey& key) noexcept { OPENSSL_cleanse(key.big_endian.data(), key.big_endian.size()); }

}  // namespace sealwright
