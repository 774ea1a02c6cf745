/*
 * A function-local static runs sodium_init() once and keeps a failure cached as false.
 */
#include "sodium_setup.h"

#include <sodium.h>

namespace sealwright {

bool sodium_ready() noexcept {
  static const bool ready = sodium_init() >= 0;
  return ready;
}

}  // namespace sealwright
