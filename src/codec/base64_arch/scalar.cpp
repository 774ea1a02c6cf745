// The portable kernel: one group of four characters (three bytes) a step, built
// from the branch-free helpers every kernel shares.
#include <cstring>

#include "codec/base64_kernels.h"
#include "constant_time.h"

namespace sealwright::base64::detail {

void encode_scalar(const std::uint8_t* in, std::size_t n, char* out) noexcept {
  std::size_t i = 0;
  for (; n - i >= 3; i += 3, out += 4) encode_group(in + i, out);
  encode_final(in + i, n - i, out);
}

// `n` is a non-zero multiple of 4.
std::optional<std::size_t> decode_scalar(const char* in, std::size_t n, std::uint8_t* out) noexcept {
  const FinalGroup last = final_group(in + n - 4);
  std::uint32_t bad = 0;
  std::size_t i = 0;
  for (; i < n - 4; i += 4, out += 3) decode_group(in + i, out, bad);
  std::uint8_t bytes[3];
  decode_group(last.chars, bytes, bad);
  bad |= last.leftover_bits(bytes);
  std::memcpy(out, bytes, last.bytes());
  if (bad != 0) return std::nullopt;
  return n / 4 * 3 - last.pads();
}

}  // namespace sealwright::base64::detail
