// The interchangeable implementations behind base64::encode and base64::decode,
// one file per instruction set in base64_arch/.
// The public functions pick the fastest kernel the CPU runs; the tests drive each
// kernel directly so that a fault in one cannot hide behind the dispatch.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace sealwright::base64::detail {

enum class Kernel : std::uint8_t {
  Scalar,
  Ssse3,
  Avx2,
};

inline constexpr Kernel ALL_KERNELS[] = {Kernel::Scalar, Kernel::Ssse3, Kernel::Avx2};

std::string_view kernel_name(Kernel kernel) noexcept;

// Whether this build has the kernel and this CPU (and its operating system) can run it.
bool kernel_available(Kernel kernel) noexcept;

// The kernel base64::encode and base64::decode use.
Kernel selected_kernel() noexcept;

// Same contracts as base64::encode and base64::decode; the kernel must be available.
void encode_with(Kernel kernel, std::span<const std::uint8_t> in, char* out) noexcept;
std::optional<std::size_t> decode_with(Kernel kernel, std::string_view in,
                                       std::uint8_t* out) noexcept;

// The kernels themselves, for the dispatch only.
void encode_scalar(const std::uint8_t* in, std::size_t n, char* out) noexcept;
std::optional<std::size_t> decode_scalar(const char* in, std::size_t n, std::uint8_t* out) noexcept;
#if defined(__x86_64__) || defined(__i386__)
void encode_ssse3(const std::uint8_t* in, std::size_t n, char* out) noexcept;
std::optional<std::size_t> decode_ssse3(const char* in, std::size_t n, std::uint8_t* out) noexcept;
void encode_avx2(const std::uint8_t* in, std::size_t n, char* out) noexcept;
std::optional<std::size_t> decode_avx2(const char* in, std::size_t n, std::uint8_t* out) noexcept;
#endif

}  // namespace sealwright::base64::detail
