// Linked into the portable build only (see old_symbol_versions.cpp for why).
// libstdc++ built against glibc 2.36 calls arc4random (new in 2.36) for
// std::random_device and to spread out atomic waits. The module reaches neither
// (the link drops this), but the portable C++ test library does; this answers
// it from the kernel's random source, as glibc's own arc4random does.
#include <sys/random.h>

#include <cerrno>
#include <cstdint>

extern "C" __attribute__((visibility("hidden"))) std::uint32_t arc4random() {
  std::uint32_t value;
  while (getrandom(&value, sizeof value, 0) != static_cast<ssize_t>(sizeof value)) {
    // Four bytes never come back short; only a signal interrupts the wait for
    // the pool at boot. Anything else is a system without getrandom, which
    // glibc 2.25 and Linux 3.17 rule out.
    if (errno != EINTR) __builtin_trap();
  }
  return value;
}
