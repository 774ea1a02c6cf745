// Small helpers shared by the C++ tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "codec/base64.h"

namespace sealwright::testing {

// Reads pairs of hex digits in either case, high digit first, so "0aFf" gives {0x0a, 0xff}; with
// an odd length the last digit is dropped, so "abc" gives {0xab}.
inline std::vector<std::uint8_t> from_hex(std::string_view hex) {
  std::vector<std::uint8_t> out;
  // OR-ing 0x20 lowercases a letter, so 'F' becomes 'f' and maps to 15.
  auto nibble = [](char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; };
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<std::uint8_t>(nibble(hex[i]) << 4 | nibble(hex[i + 1])));
  }
  return out;
}

inline std::string to_hex(std::span<const std::uint8_t> bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  for (std::uint8_t b : bytes) {
    // High nibble first, so 0x3c becomes "3c", the inverse of from_hex.
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

inline std::span<const std::uint8_t> as_bytes(std::string_view text) {
  // The span points into text's own storage and is valid only while that text lives.
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

inline std::string b64(std::span<const std::uint8_t> bytes) {
  std::string text(base64::encoded_length(bytes.size()), '\0');
  base64::encode(bytes, text.data());
  return text;
}

// The decoded bytes; text that is not strict Base64 fails the test and gives none.
inline std::vector<std::uint8_t> unb64(std::string_view text) {
  std::vector<std::uint8_t> bytes(base64::decoded_capacity(text.size()));
  const auto size = base64::decode(text, bytes.data());
  if (!size) ADD_FAILURE() << "not Base64: " << text;
  // The capacity can exceed the decoded size, so this trims to the real count; a failure leaves it
  // empty.
  bytes.resize(size.value_or(0));
  return bytes;
}

}  // namespace sealwright::testing
