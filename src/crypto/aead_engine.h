// Which library carries out an AEAD operation. Both compute the same standard
// construction and give identical bytes; each backend picks, per message size,
// the one measured faster on this machine (bench/aead_engines_bench.cpp).
#pragma once

#include <cstdint>
#include <string_view>

namespace sealwright {

enum class AeadEngine : std::uint8_t {
  OpenSsl,
  Sodium,
};

inline constexpr AeadEngine ALL_AEAD_ENGINES[] = {AeadEngine::OpenSsl, AeadEngine::Sodium};

constexpr std::string_view engine_name(AeadEngine engine) noexcept {
  return engine == AeadEngine::Sodium ? "sodium" : "openssl";
}

}  // namespace sealwright
