// The master key parser against a reference that decides range by the digits
// themselves: drop one leading "+", require only digits, drop leading zeros, and
// compare with the digits of 2**128 - 1 (longer, or as long and greater, is out
// of range). Only then is the value computed, with the compiler's 128-bit integer.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string_view>

#include "master_key.h"

namespace {

constexpr std::string_view MAX_KEY = "340282366920938463463374607431768211455";

std::optional<unsigned __int128> reference_parse(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  const std::size_t first = text.find_first_not_of('0');
  const std::string_view digits = first == std::string_view::npos ? "" : text.substr(first);
  if (digits.size() > MAX_KEY.size()) return std::nullopt;
  if (digits.size() == MAX_KEY.size() && digits > MAX_KEY) return std::nullopt;
  unsigned __int128 value = 0;
  for (char c : digits) value = value * 10 + static_cast<unsigned>(c - '0');
  return value;
}

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "decimal_key: %s\n", what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto want = reference_parse(text);
  const auto got = sealwright::parse_decimal_key(text);
  if (got.has_value() != want.has_value()) {
    fail(got ? "accepted text the reference refuses" : "refused text the reference accepts");
  }
  if (!got) return 0;
  unsigned __int128 value = 0;
  for (std::uint8_t b : got->big_endian) value = value << 8 | b;
  if (value != *want) fail("parsed to another value");
  return 0;
}
