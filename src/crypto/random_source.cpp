#include "random_source.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <new>
#include <utility>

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

// Linux's memory character devices: major 1, minor 9 is /dev/urandom.
const dev_t URANDOM_DEVICE_NUMBER = makedev(1, 9);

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
// must not find its descriptor closed.
union ProcessDevice {
  RandomDevice device;
  constexpr ProcessDevice() : device("/dev/random", "/dev/urandom") {}
  ~ProcessDevice() {}
};
constinit ProcessDevice process_device;

}  // namespace

RandomDevice::~RandomDevice() {
  const Opened* opened = opened_.load(std::memory_order_acquire);
  if (opened != nullptr && still_open(*opened)) ::close(opened->fd);
  while (opened != nullptr) delete std::exchange(opened, opened->replaced);
}

bool RandomDevice::still_open(const Opened& opened) noexcept {
  struct stat now {};
  return ::fstat(opened.fd, &now) == 0 && now.st_dev == opened.dev && now.st_ino == opened.ino &&
         (now.st_mode & S_IFMT) == opened.type && now.st_rdev == opened.rdev;
}

const RandomDevice::Opened* RandomDevice::reopen(const Opened* stale) noexcept {
  try {
    // The lock makes concurrent callers share one descriptor instead of each
    // opening their own; they would all have to wait for the pool anyway.
    const std::lock_guard lock(open_mutex_);
    const Opened* current = opened_.load(std::memory_order_relaxed);
    if (current != stale && current != nullptr && still_open(*current)) return current;
    if (!ready_ && !(ready_ = wait_until_ready(ready_path_))) return nullptr;
    const int fd = open_retrying(data_path_);
    if (fd < 0) return nullptr;
    struct stat opened_as {};
    // A /dev/urandom that is not the kernel's device (a plain file left in a
    // chroot, say) would hand out the same bytes again and again.
    const bool acceptable =
        ::fstat(fd, &opened_as) == 0 &&
        (expect_ == Expect::any_file ||
         (S_ISCHR(opened_as.st_mode) && opened_as.st_rdev == URANDOM_DEVICE_NUMBER));
    const Opened* opened =
        acceptable ? new (std::nothrow) Opened{fd, opened_as.st_dev, opened_as.st_ino,
                                               opened_as.st_mode & S_IFMT, opened_as.st_rdev, current}
                   : nullptr;
    if (opened == nullptr) {
      ::close(fd);
      return nullptr;
    }
    // The replaced descriptor is not closed: its number may already belong to
    // the application, and another thread may still be reading it.
    opened_.store(opened, std::memory_order_release);
    return opened;
  } catch (...) {
    return nullptr;
  }
}

bool RandomDevice::fill(std::span<std::uint8_t> out) noexcept {
  if (out.empty()) return true;
  const Opened* opened = opened_.load(std::memory_order_acquire);
  if (opened != nullptr && still_open(*opened) && read_exactly(opened->fd, out)) return true;
  // Never opened, closed or replaced behind our back, or failing: open afresh.
  opened = reopen(opened);
  return opened != nullptr && read_exactly(opened->fd, out);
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
