// The pieces behind fill_random, visible to the tests so the device path can be
// exercised on a kernel that has getrandom(2).
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <mutex>
#include <span>

namespace sealwright::detail {

// Reads the random device. The device is opened on first use, only after the
// readiness file polls readable (the kernel pool is initialised), and then stays
// open. A failed open is not remembered: the next fill tries again.
class RandomDevice {
 public:
  constexpr RandomDevice(const char* ready_path, const char* data_path) noexcept
      : ready_path_(ready_path), data_path_(data_path) {}
  RandomDevice(const RandomDevice&) = delete;
  RandomDevice& operator=(const RandomDevice&) = delete;
  // Closes the descriptor. The process-wide device is never destroyed, so its
  // descriptor stays valid for every thread until the process ends.
  ~RandomDevice();

  [[nodiscard]] bool fill(std::span<std::uint8_t> out) noexcept;

 private:
  int descriptor() noexcept;

  const char* ready_path_;
  const char* data_path_;
  std::atomic<int> fd_{-1};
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
