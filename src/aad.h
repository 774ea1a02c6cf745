// The context: the token's authenticated, unencrypted header, and the associated
// data of its AEAD. Layout: version (1 byte, always 1), expires_at (8 bytes,
// big-endian, 0 for none), purpose length P (1 byte), then the P purpose bytes.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "token_limits.h"

namespace sealwright::aad {

// The encoded context, held inline: it is at most 265 bytes, so a seal needs no
// heap allocation for it.
class ContextBytes {
 public:
  std::span<const std::uint8_t> bytes() const noexcept { return {data_.data(), size_}; }

 private:
  friend struct Context;
  std::array<std::uint8_t, CONTEXT_HEADER_BYTES + MAX_PURPOSE_BYTES> data_;
  std::size_t size_ = 0;
};

// A decoded context that borrows its purpose from the bytes it was read from:
// what opening needs, with no copy of the purpose.
struct ContextView {
  std::uint64_t expires_at = 0;  // 0: no expiry
  std::string_view purpose;
};

struct Context {
  std::uint64_t expires_at = 0;  // 0: no expiry
  std::string purpose;

  // The caller has checked 1 <= purpose.size() <= MAX_PURPOSE_BYTES and passes an
  // absent expiry as 0.
  static ContextBytes to_bytes(std::uint64_t expires_at, std::string_view purpose) noexcept;

  // Nothing for: empty input, a version other than 1, fewer than 10 bytes, fewer
  // purpose bytes than announced, a purpose that is not UTF-8, trailing bytes;
  // tested in that order.
  static std::optional<Context> from_bytes(std::span<const std::uint8_t> bytes);
  // The same rules; the view's purpose points into `bytes`.
  static std::optional<ContextView> view_bytes(std::span<const std::uint8_t> bytes) noexcept;
};

}  // namespace sealwright::aad
