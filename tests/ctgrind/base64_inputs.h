// The inputs both constant-time witnesses give the Base64 kernels, and the rule
// for which characters of a text are public.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "codec/base64.h"

namespace sealwright::ctgrind {

using Bytes = std::vector<std::uint8_t>;

// Test data, not keys: a fixed-seed generator keeps every run identical.
inline Bytes pattern(std::size_t n, std::uint32_t seed) {
  Bytes out(n);
  std::uint32_t x = seed * 2654435761u + 1;
  for (auto& b : out) {
    x = x * 1664525u + 1013904223u;
    b = static_cast<std::uint8_t>(x >> 24);
  }
  return out;
}

// The encoding of `bytes` in a Text (std::string or std::vector<char>).
template <typename Text>
Text encoded(const Bytes& bytes) {
  Text text(base64::encoded_length(bytes.size()), '\0');
  base64::encode(bytes, text.data());
  return text;
}

// Valid encodings, and for each a few ways to break it: a character outside the
// alphabet early, in the middle and in the final group, a pad out of place, and
// leftover bits under the pads.
template <typename Text>
std::vector<Text> decode_inputs(const std::vector<std::size_t>& lengths) {
  std::vector<Text> out;
  for (std::size_t n : lengths) {
    const Text text = encoded<Text>(pattern(n, static_cast<std::uint32_t>(n) + 7));
    out.push_back(text);
    if (text.empty()) continue;
    for (std::size_t at : {std::size_t{0}, text.size() / 2, text.size() - 4 + 1}) {
      for (char bad : {'*', '+', '/', '=', '\x80', '\0'}) {
        Text broken = text;
        broken[at] = bad;
        out.push_back(broken);
      }
    }
    const std::size_t pads = n % 3 == 0 ? 0 : 3 - n % 3;
    if (pads > 0) {
      Text leftover = text;
      leftover[text.size() - pads - 1] = 'B';  // a low bit the pads say is absent
      out.push_back(leftover);
    }
  }
  return out;
}

// The characters that decide the pad count: the last one, and the one before it
// when the last is a pad. The pad count fixes the decoded length, which the
// caller learns and acts on, so they are public; every other character is secret.
template <typename Text>
std::size_t public_suffix(const Text& text) {
  if (text.empty()) return 0;
  return text.back() == '=' ? 2 : 1;
}

}  // namespace sealwright::ctgrind
