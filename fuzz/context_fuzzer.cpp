// The context parser against a reference that reads the layout directly: version 1,
// eight big-endian expiry bytes, a length byte, exactly that many purpose bytes,
// which must be well-formed UTF-8. What parses must come back byte for byte from
// to_bytes whenever the purpose is one the sealer accepts (1 to 255 bytes).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <span>
#include <string>

#include "aad.h"

namespace {

// Well-formed UTF-8 by the Unicode standard's table of byte sequences, one
// sequence at a time; independent of the library's validator on purpose.
bool reference_utf8(std::span<const std::uint8_t> s) {
  for (std::size_t i = 0; i < s.size();) {
    const std::uint8_t b = s[i];
    if (b < 0x80) {
      ++i;
      continue;
    }
    std::size_t length = 0;
    std::uint8_t lo = 0x80, hi = 0xBF;  // allowed range of the second byte
    if (b >= 0xC2 && b <= 0xDF) {
      length = 2;
    } else if (b == 0xE0) {
      length = 3, lo = 0xA0;
    } else if ((b >= 0xE1 && b <= 0xEC) || b == 0xEE || b == 0xEF) {
      length = 3;
    } else if (b == 0xED) {
      length = 3, hi = 0x9F;
    } else if (b == 0xF0) {
      length = 4, lo = 0x90;
    } else if (b >= 0xF1 && b <= 0xF3) {
      length = 4;
    } else if (b == 0xF4) {
      length = 4, hi = 0x8F;
    } else {
      return false;
    }
    if (s.size() - i < length) return false;
    if (s[i + 1] < lo || s[i + 1] > hi) return false;
    for (std::size_t k = 2; k < length; ++k) {
      if (s[i + k] < 0x80 || s[i + k] > 0xBF) return false;
    }
    i += length;
  }
  return true;
}

struct Parsed {
  std::uint64_t expires_at;
  std::span<const std::uint8_t> purpose;
};

std::optional<Parsed> reference_parse(std::span<const std::uint8_t> b) {
  if (b.size() < 10 || b[0] != 1 || b.size() != 10u + b[9]) return std::nullopt;
  const auto purpose = b.subspan(10);
  if (!reference_utf8(purpose)) return std::nullopt;
  std::uint64_t expires_at = 0;
  for (std::size_t i = 1; i <= 8; ++i) expires_at = expires_at << 8 | b[i];
  return Parsed{expires_at, purpose};
}

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "context: %s\n", what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using sealwright::aad::Context;
  const std::span<const std::uint8_t> bytes(data, size);
  const std::optional<Parsed> want = reference_parse(bytes);
  const std::optional<Context> got = Context::from_bytes(bytes);
  if (got.has_value() != want.has_value()) {
    fail(got ? "parsed a context the reference refuses" : "refused a context the reference parses");
  }
  if (!got) return 0;
  if (got->expires_at != want->expires_at) fail("expiry differs");
  if (!std::equal(got->purpose.begin(), got->purpose.end(), want->purpose.begin(),
                  want->purpose.end(),
                  [](char c, std::uint8_t u) { return static_cast<std::uint8_t>(c) == u; })) {
    fail("purpose differs");
  }
  if (!got->purpose.empty()) {
    const sealwright::aad::ContextBytes encoded = Context::to_bytes(got->expires_at, got->purpose);
    const auto again = encoded.bytes();
    if (!std::equal(again.begin(), again.end(), bytes.begin(), bytes.end())) {
      fail("to_bytes does not give back the parsed bytes");
    }
  }
  return 0;
}
