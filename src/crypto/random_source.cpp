#include "random_source.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>

#include "random_source_internal.h"

// The C library may predate getrandom(2); then only the device path exists.
#if defined(__linux__) && __has_include(<sys/random.h>)
#include <sys/random.h>
#define SEALWRIGHT_HAVE_GETRANDOM 1
#else
#define SEALWRIGHT_HAVE_GETRANDOM 0
#endif

namespace sealwright {
namespace detail {
namespace {

int open_retrying(const char* path) noexcept {
  int fd;
  do {
    fd = ::open(path, O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// /dev/urandom hands out bytes even before the pool is initialised; /dev/random
// turns readable only once it is, so waiting on it gives the device path the
// same guarantee getrandom(2) gives with no flags.
bool wait_until_ready(const char* path) noexcept {
  const int fd = open_retrying(path);
  if (fd < 0) return false;
  pollfd watch{fd, POLLIN, 0};
  int ready;
  do {
    ready = ::poll(&watch, 1, -1);
  } while (ready < 0 && errno == EINTR);
  ::close(fd);
  return ready == 1 && (watch.revents & POLLIN) != 0;
}

// Never destroyed: a thread still drawing nonces while static destructors run
// must not find its descriptor closed, or worse, reused for another file.
union ProcessDevice {
  RandomDevice device;
  constexpr ProcessDevice() : device("/dev/random", "/dev/urandom") {}
  ~ProcessDevice() {}
};
constinit ProcessDevice process_device;

}  // namespace

RandomDevice::~RandomDevice() {
  if (const int fd = fd_.load(std::memory_order_acquire); fd >= 0) ::close(fd);
}

int RandomDevice::descriptor() noexcept {
  if (const int fd = fd_.load(std::memory_order_acquire); fd >= 0) return fd;
  try {
    // The lock makes concurrent first callers share one descriptor instead of
    // each opening (and leaking) their own; they would all have to wait for
    // the pool anyway.
    const std::lock_guard lock(open_mutex_);
    if (const int fd = fd_.load(std::memory_order_relaxed); fd >= 0) return fd;
    if (!wait_until_ready(ready_path_)) return -1;
    const int fd = open_retrying(data_path_);
    if (fd >= 0) fd_.store(fd, std::memory_order_release);
    return fd;
  } catch (...) {
    return -1;
  }
}

bool RandomDevice::fill(std::span<std::uint8_t> out) noexcept {
  if (out.empty()) return true;
  const int fd = descriptor();
  return fd >= 0 && read_exactly(fd, out);
}

bool read_exactly(int fd, std::span<std::uint8_t> out) noexcept {
  return draw_exactly([fd](void* to, std::size_t n) { return ::read(fd, to, n); }, out) == 0;
}

bool fill_random_from_device(std::span<std::uint8_t> out) noexcept {
  return process_device.device.fill(out);
}

}  // namespace detail

#if SEALWRIGHT_HAVE_GETRANDOM
namespace {

enum class Outcome : std::uint8_t { filled, unavailable, failed };

Outcome getrandom_fill(std::span<std::uint8_t> out) noexcept {
  // No flags: block until the pool is initialised rather than return weak bytes.
  const int error = detail::draw_exactly(
      [](void* to, std::size_t n) { return ::getrandom(to, n, 0); }, out);
  if (error == 0) return Outcome::filled;
  // ENOSYS: an old kernel. EPERM: a seccomp filter that refuses the call.
  return error == ENOSYS || error == EPERM ? Outcome::unavailable : Outcome::failed;
}

enum class Source : std::uint8_t { undecided, system_call, device };

// Only its own value is published, so relaxed ordering is enough; the device's
// descriptor carries its own ordering.
constinit std::atomic<Source> chosen_source{Source::undecided};

// The first real request doubles as the probe, so deciding costs no extra call.
// Threads racing here all ask the same kernel and get the same answer; the
// first to store it wins and the rest agree.
[[gnu::noinline]] bool choose_and_fill(std::span<std::uint8_t> out) noexcept {
  if (out.empty()) return true;
  const Outcome outcome = getrandom_fill(out);
  // A transient failure decides nothing; the next call asks again.
  if (outcome == Outcome::failed) return false;
  Source undecided = Source::undecided;
  chosen_source.compare_exchange_strong(
      undecided, outcome == Outcome::filled ? Source::system_call : Source::device,
      std::memory_order_relaxed);
  return outcome == Outcome::filled || detail::process_device.device.fill(out);
}

}  // namespace

bool fill_random(std::span<std::uint8_t> out) noexcept {
  switch (chosen_source.load(std::memory_order_relaxed)) {
    case Source::system_call:
      [[likely]] return getrandom_fill(out) == Outcome::filled;
    case Source::device:
      return detail::process_device.device.fill(out);
    case Source::undecided:
      break;
  }
  return choose_and_fill(out);
}

#else

bool fill_random(std::span<std::uint8_t> out) noexcept {
  return detail::process_device.device.fill(out);
}

#endif

}  // namespace sealwright
