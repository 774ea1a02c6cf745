// The SSSE3 kernel: 16 characters (12 bytes) a step.
#if defined(__x86_64__) || defined(__i386__)

#include "codec/base64_kernels.h"
#include "ssse3_blocks.h"

namespace sealwright::base64::detail {

__attribute__((target("ssse3"))) void encode_ssse3(const std::uint8_t* in, std::size_t n,
                                                   char* out) noexcept {
  std::size_t i = 0;
  // The bound is 16, not 12, because encode_block_128 loads a full 16 bytes; the remaining bytes
  // go to encode_tail.
  for (; n - i >= 16; i += 12, out += 16) encode_block_128(in + i, out);
  encode_tail(in, n, i, out);
}

__attribute__((target("ssse3"))) std::optional<std::size_t> decode_ssse3(const char* in, std::size_t n,
                                                                          std::uint8_t* out) noexcept {
  // run_decode guarantees a non-zero multiple of 4; body stops before the final group, which
  // finish_decode decodes with its pads replaced.
  const FinalGroup last = final_group(in + n - 4);
  const std::size_t body = n - 4;
  __m128i invalid = _mm_setzero_si128();
  for (std::size_t i = 0, o = 0; body - i >= 16; i += 16, o += 12) decode_block_128(in + i, out + o, invalid);
  return finish_decode(in, n, last, out, invalid);
}

}  // namespace sealwright::base64::detail

#endif
