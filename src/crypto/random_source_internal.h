// The pieces behind fill_random, visible to the tests so the device path can be
// exercised on a kernel that has getrandom(2).
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <mutex>
#include <span>

namespace sealwright::detail {

// Reads the random device. The device is opened on first use, only after the
// readiness file polls readable (the kernel pool is initialised). Its identity
// (device, inode, file type, device number) is kept from that moment and checked
// with fstat before every read: an application that closes descriptors it does
// not own, and perhaps reuses the number for a file of its own, must never have
// that file read in place of the device. A descriptor that no longer matches, or
// whose read fails or reaches its end, is forgotten and the device opened again.
// A failed open is not remembered: the next fill tries again.
class RandomDevice {
 public:
  // What the opened file must be: /dev/urandom itself (a character device with
  // its device number), or, for tests that stand in a file of their own, anything.
  enum class Expect : std::uint8_t { urandom, any_file };

  constexpr RandomDevice(const char* ready_path, const char* data_path,
                         Expect expect = Expect::urandom) noexcept
      : ready_path_(ready_path), data_path_(data_path), expect_(expect) {}
  RandomDevice(const RandomDevice&) = delete;
  RandomDevice& operator=(const RandomDevice&) = delete;
  // Closes the current descriptor if it is still the file it opened. The
  // process-wide device is never destroyed, so its descriptor stays valid for
  // every thread until the process ends.
  ~RandomDevice();

  [[nodiscard]] bool fill(std::span<std::uint8_t> out) noexcept;

 private:
  // One opened descriptor and the identity it had when opened. Records are
  // published whole through an atomic pointer and never changed or freed while
  // the device lives, so a reader never sees a descriptor with another's
  // identity; each keeps the one it replaced reachable, for the destructor.
  struct Opened {
    int fd;
    dev_t dev;
    ino_t ino;
    mode_t type;
    dev_t rdev;
    const Opened* replaced;
  };

  [[nodiscard]] static bool still_open(const Opened& opened) noexcept;
  // Opens the device afresh unless another thread already replaced `stale`.
  const Opened* reopen(const Opened* stale) noexcept;

  const char* ready_path_;
  const char* data_path_;
  Expect expect_;
  bool ready_ = false;  // the readiness file was seen readable; guarded by open_mutex_
  std::atomic<const Opened*> opened_{nullptr};
  std::mutex open_mutex_;
};

// Fills `out` from `draw`, which has read(2)'s contract: bytes written, 0 at the
// end of the data, or -1 with errno. Short results are continued and EINTR is
// retried, since both come from signals and large requests, not from trouble.
// Returns 0 once full, else the errno of the failure (EIO for the end of data).
template <typename Draw>
[[nodiscard]] int draw_exactly(Draw&& draw, std::span<std::uint8_t> out) noexcept {
  std::uint8_t* next = out.data();
  std::size_t left = out.size();
  while (left != 0) {
    const ssize_t got = draw(next, left);
    if (got > 0) {
      next += got;
      left -= static_cast<std::size_t>(got);
    } else if (got == 0) {
      return EIO;
    } else if (errno != EINTR) {
      return errno;
    }
  }
  return 0;
}

// Reads exactly out.size() bytes from fd; end of file is a failure.
[[nodiscard]] bool read_exactly(int fd, std::span<std::uint8_t> out) noexcept;

// Fills from the process-wide /dev/urandom reader, whatever fill_random chose.
[[nodiscard]] bool fill_random_from_device(std::span<std::uint8_t> out) noexcept;

}  // namespace sealwright::detail
