/*
 * Chooses one Base64 kernel per process and sends the public encode() and decode() through it.
 * selected_kernel() probes the CPU once, trying AVX2, then SSSE3, then falling back to scalar.
 * selected_codec() fixes the matching pair of function pointers on first use. The detail entry
 * points run a named kernel through the same run_encode and run_decode wrappers, so every path
 * gets the same length checks.
 */
#include "base64.h"

#include "base64_kernels.h"

namespace sealwright::base64 {
namespace detail {
namespace {

using EncodeFn = void (*)(const std::uint8_t*, std::size_t, char*) noexcept;
using DecodeFn = std::optional<std::size_t> (*)(const char*, std::size_t, std::uint8_t*) noexcept;

struct Codec {
  EncodeFn encode;
  DecodeFn decode;
};

// Any kernel without a case here, and every kernel on non-x86 builds, gets the scalar pair, so the
// result is always callable.
Codec codec(Kernel kernel) noexcept {
  switch (kernel) {
#if defined(__x86_64__) || defined(__i386__)
    case Kernel::Avx2:
      return {encode_avx2, decode_avx2};
    case Kernel::Ssse3:
      return {encode_ssse3, decode_ssse3};
#endif
    default:
      return {encode_scalar, decode_scalar};
  }
}

const Codec& selected_codec() noexcept {
  // A function-local static is initialised once, thread-safely, so the CPU is probed a single
  // time.
  static const Codec chosen = codec(selected_kernel());
  return chosen;
}

void run_encode(const Codec& c, std::span<const std::uint8_t> in, char* out) noexcept {
  c.encode(in.data(), in.size(), out);
}

std::optional<std::size_t> run_decode(const Codec& c, std::string_view in,
                                      std::uint8_t* out) noexcept {
  // The length is public (it is the token's length), so it may decide early.
  if (in.size() % 4 != 0) return std::nullopt;
  // Kernels read the final group at in + n - 4, so empty input must stop here; with the check
  // above, every kernel receives a non-zero multiple of 4.
  if (in.empty()) return 0;
  return c.decode(in.data(), in.size(), out);
}

}  // namespace

std::string_view kernel_name(Kernel kernel) noexcept {
  switch (kernel) {
    case Kernel::Scalar:
      return "scalar";
    case Kernel::Ssse3:
      return "ssse3";
    case Kernel::Avx2:
      return "avx2";
  }
  return "unknown";
}

bool kernel_available(Kernel kernel) noexcept {
  switch (kernel) {
    case Kernel::Scalar:
      return true;
#if defined(__x86_64__) || defined(__i386__)
    case Kernel::Ssse3:
      // Needed when this runs from a static constructor ahead of libgcc's own.
      __builtin_cpu_init();
      return __builtin_cpu_supports("ssse3");
    case Kernel::Avx2:
      // libgcc reports AVX2 only when the OS also saves the YMM registers.
      __builtin_cpu_init();
      return __builtin_cpu_supports("avx2");
#endif
    default:
      return false;
  }
}

Kernel selected_kernel() noexcept {
  static const Kernel chosen = [] {
    for (Kernel k : {Kernel::Avx2, Kernel::Ssse3}) {
      if (kernel_available(k)) return k;
    }
    return Kernel::Scalar;
  }();
  return chosen;
}

void encode_with(Kernel kernel, std::span<const std::uint8_t> in, char* out) noexcept {
  run_encode(codec(kernel), in, out);
}

std::optional<std::size_t> decode_with(Kernel kernel, std::string_view in,
                                       std::uint8_t* out) noexcept {
  return run_decode(codec(kernel), in, out);
}

}  // namespace detail

void encode(std::span<const std::uint8_t> in, char* out) noexcept {
  detail::run_encode(detail::selected_codec(), in, out);
}

std::optional<std::size_t> decode(std::string_view in, std::uint8_t* out) noexcept {
  return detail::run_decode(detail::selected_codec(), in, out);
}

}  // namespace sealwright::base64
