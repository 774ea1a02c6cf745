// The AEAD construction a Sealwright uses; the value is also the Python member's integer.
#pragma once

#include <cstdint>

namespace sealwright {

enum class Backend : std::uint8_t {
  AES256_GCM = 0,
  XCHACHA20_POLY1305 = 1,
};

}  // namespace sealwright
