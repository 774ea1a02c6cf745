// The operating system's random source: getrandom(2), or /dev/urandom where the
// system call is missing. The choice is made once per process, at first use.
#pragma once

#include <cstdint>
#include <span>

namespace sealwright {

// Fills every byte of `out`, blocking until the kernel's pool is initialised.
// Returns false on any failure; the next call tries again.
[[nodiscard]] bool fill_random(std::span<std::uint8_t> out) noexcept;

}  // namespace sealwright
