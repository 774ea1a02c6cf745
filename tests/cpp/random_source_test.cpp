#include "crypto/random_source.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <latch>
#include <numeric>
#include <ostream>
#include <span>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "crypto/random_source_internal.h"

namespace sealwright {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using Fill = bool (*)(std::span<std::uint8_t>);

struct Source {
  const char* name;
  Fill fill;
};

// The process's own choice (getrandom on any current kernel) and the device
// path it falls back to, run through the same checks.
const Source SOURCES[] = {
    {"chosen", [](std::span<std::uint8_t> out) { return fill_random(out); }},
    {"device", [](std::span<std::uint8_t> out) { return detail::fill_random_from_device(out); }},
};

std::string source_name(const Source& s) { return s.name; }

// A fresh directory per test, removed afterwards.
class TempDir {
 public:
  TempDir() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->test_suite_name()) + "_" + info->name();
    std::ranges::replace(name, '/', '_');
    path_ = fs::path(::testing::TempDir()) / (name + "_" + std::to_string(::getpid()));
    fs::remove_all(path_);
    fs::create_directories(path_);
  }
  ~TempDir() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

extern "C" void ignore_signal(int) {}

// Installs a do-nothing SIGUSR1 handler without SA_RESTART for the test's
// lifetime, so the signal interrupts whatever system call its thread is in.
class InterruptingSignal {
 public:
  InterruptingSignal() {
    struct sigaction action {};
    action.sa_handler = ignore_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;
    EXPECT_EQ(::sigaction(SIGUSR1, &action, &previous_), 0);
  }
  ~InterruptingSignal() { ::sigaction(SIGUSR1, &previous_, nullptr); }
  static void send(std::thread& to) { ::pthread_kill(to.native_handle(), SIGUSR1); }

 private:
  struct sigaction previous_ {};
};

// ---------------------------------------------------------------------------
// Both sources, many sizes.

class RandomFill : public ::testing::TestWithParam<std::tuple<Source, std::size_t>> {};

// A byte that is skipped keeps the sentinel; a random byte equals it with
// probability 1/256 per round, so a handful of rounds with changing sentinels
// tells skipped from unlucky. Guard bytes on both sides catch overruns.
TEST_P(RandomFill, WritesEveryByteAndNothingElse) {
  const auto& [source, size] = GetParam();
  constexpr std::size_t GUARD = 16;
  std::vector<std::uint8_t> buffer(size + 2 * GUARD);
  std::vector<bool> changed(size, false);
  std::size_t unchanged = size;
  for (int round = 0; round < 16 && unchanged != 0; ++round) {
    const auto sentinel = static_cast<std::uint8_t>(0xA5 + 37 * round);
    std::ranges::fill(buffer, sentinel);
    ASSERT_TRUE(source.fill(std::span(buffer).subspan(GUARD, size)));
    for (std::size_t k = 0; k < GUARD; ++k) {
      ASSERT_EQ(buffer[k], sentinel) << "wrote before the start";
      ASSERT_EQ(buffer[GUARD + size + k], sentinel) << "wrote past the end";
    }
    for (std::size_t k = 0; k < size; ++k) {
      if (!changed[k] && buffer[GUARD + k] != sentinel) {
        changed[k] = true;
        --unchanged;
      }
    }
  }
  EXPECT_EQ(unchanged, 0u) << "first unwritten byte at "
                           << std::ranges::find(changed, false) - changed.begin();
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, RandomFill,
    ::testing::Combine(::testing::ValuesIn(SOURCES),
                       ::testing::Values(std::size_t{0}, std::size_t{1}, std::size_t{12},
                                         std::size_t{24}, std::size_t{255}, std::size_t{256},
                                         std::size_t{257}, std::size_t{4096},
                                         std::size_t{1} << 20)),
    [](const auto& param_info) {
      return source_name(std::get<0>(param_info.param)) + "_" + std::to_string(std::get<1>(param_info.param));
    });

class RandomSource : public ::testing::TestWithParam<Source> {};

TEST_P(RandomSource, ConsecutiveCallsDiffer) {
  std::array<std::uint8_t, 32> first{};
  std::array<std::uint8_t, 32> second{};
  ASSERT_TRUE(GetParam().fill(first));
  ASSERT_TRUE(GetParam().fill(second));
  EXPECT_NE(first, second);
}

TEST_P(RandomSource, PatternBufferNoLongerMatches) {
  std::vector<std::uint8_t> pattern(4096);
  std::iota(pattern.begin(), pattern.end(), std::uint8_t{0});
  std::vector<std::uint8_t> buffer = pattern;
  ASSERT_TRUE(GetParam().fill(buffer));
  EXPECT_NE(buffer, pattern);
}

// A signal that arrives during a large request makes the kernel return what it
// has copied so far (or EINTR before the first byte); older kernels also cap a
// single call at 32 MiB - 1. Either way the tail is only written if the result
// is continued, so every page of the buffer must have changed.
TEST_P(RandomSource, FillsLargeBuffersCompletelyDespiteSignals) {
  constexpr std::size_t SIZE = std::size_t{64} << 20;
  constexpr std::size_t PAGE = 4096;
  constexpr std::uint8_t PATTERN = 0x5A;
  std::vector<std::uint8_t> buffer(SIZE, PATTERN);
  const InterruptingSignal signal;
  std::atomic<bool> done{false};
  bool filled = false;
  std::thread filler([&] {
    filled = GetParam().fill(buffer);
    done = true;
  });
  while (!done) {
    InterruptingSignal::send(filler);
    std::this_thread::sleep_for(100us);
  }
  filler.join();
  ASSERT_TRUE(filled);
  const std::vector<std::uint8_t> untouched(PAGE, PATTERN);
  for (std::size_t at = 0; at < SIZE; at += PAGE) {
    ASSERT_FALSE(std::equal(untouched.begin(), untouched.end(), buffer.begin() + static_cast<std::ptrdiff_t>(at)))
        << "page at " << at << " was never written";
  }
}

INSTANTIATE_TEST_SUITE_P(Sources, RandomSource, ::testing::ValuesIn(SOURCES),
                         [](const auto& param_info) { return source_name(param_info.param); });

// ---------------------------------------------------------------------------
// First use from many threads at once. Only a fresh process has not used the
// source yet, so each case runs in a re-executed copy of this binary.

constexpr int THREADS = 8;

// Exits 0 when every thread's first fill succeeded; runs in the child.
[[noreturn]] void first_calls_from_threads(Fill fill) {
  std::latch start(THREADS);
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < THREADS; ++t) {
    threads.emplace_back([&] {
      std::array<std::uint8_t, 24> nonce{};
      start.arrive_and_wait();
      if (!fill(nonce)) ++failures;
    });
  }
  for (auto& t : threads) t.join();
  std::array<std::uint8_t, 12> later{};
  std::exit(failures == 0 && fill(later) ? 0 : 1);
}

int descriptors_open_on(const fs::path& file) {
  int count = 0;
  for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
    std::error_code error;
    if (fs::read_symlink(entry.path(), error) == file) ++count;
  }
  return count;
}

// The device must be opened once, however many threads arrive first, and the
// readiness file must not be left open.
[[noreturn]] void device_opened_once_from_threads() {
  std::latch start(THREADS);
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < THREADS; ++t) {
    threads.emplace_back([&] {
      std::array<std::uint8_t, 24> nonce{};
      start.arrive_and_wait();
      if (!detail::fill_random_from_device(nonce)) ++failures;
    });
  }
  for (auto& t : threads) t.join();
  std::exit(failures == 0 && descriptors_open_on("/dev/urandom") == 1 &&
                    descriptors_open_on("/dev/random") == 0
                ? 0
                : 1);
}

TEST(RandomSourceDeathTest, ConcurrentFirstCallsAllSucceed) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(first_calls_from_threads(SOURCES[0].fill), ::testing::ExitedWithCode(0), "");
  EXPECT_EXIT(first_calls_from_threads(SOURCES[1].fill), ::testing::ExitedWithCode(0), "");
}

TEST(RandomSourceDeathTest, ConcurrentFirstDeviceCallsShareOneDescriptor) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(device_opened_once_from_threads(), ::testing::ExitedWithCode(0), "");
}

// ---------------------------------------------------------------------------
// The device reader, pointed at files the test controls.

void write_file(const fs::path& path, std::span<const std::uint8_t> bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  ::close(fd);
}

TEST(RandomDevice, ReadsExactlyWhatIsAsked) {
  TempDir dir;
  std::array<std::uint8_t, 10> content{};
  std::iota(content.begin(), content.end(), std::uint8_t{1});
  write_file(dir.path() / "data", content);
  const std::string data = dir.path() / "data";
  detail::RandomDevice device("/dev/random", data.c_str());

  std::array<std::uint8_t, 4> head{};
  std::array<std::uint8_t, 6> rest{};
  ASSERT_TRUE(device.fill(head));
  ASSERT_TRUE(device.fill(rest));
  EXPECT_EQ(head, (std::array<std::uint8_t, 4>{1, 2, 3, 4}));
  EXPECT_EQ(rest, (std::array<std::uint8_t, 6>{5, 6, 7, 8, 9, 10}));
  // Running dry part-way is a failure, not a short success.
  std::array<std::uint8_t, 1> more{};
  EXPECT_FALSE(device.fill(more));
}

TEST(RandomDevice, FailedOpenIsRetriedAndOpenDescriptorIsKept) {
  TempDir dir;
  const fs::path link = dir.path() / "urandom";
  const std::string data = link;
  detail::RandomDevice device("/dev/random", data.c_str());
  std::array<std::uint8_t, 24> nonce{};

  EXPECT_FALSE(device.fill(nonce));
  fs::create_symlink("/dev/urandom", link);
  EXPECT_TRUE(device.fill(nonce));
  // Once open, the device no longer depends on the path.
  fs::remove(link);
  EXPECT_TRUE(device.fill(nonce));
}

TEST(RandomDevice, MissingReadinessFileFails) {
  TempDir dir;
  const std::string ready = dir.path() / "missing";
  detail::RandomDevice device(ready.c_str(), "/dev/urandom");
  std::array<std::uint8_t, 12> nonce{};
  EXPECT_FALSE(device.fill(nonce));
}

// A FIFO stands in for /dev/random: it turns readable only when the test
// writes to it, which shows the device is not read before then.
TEST(RandomDevice, WaitsUntilTheReadinessFileIsReadable) {
  TempDir dir;
  const std::string ready = dir.path() / "ready";
  ASSERT_EQ(::mkfifo(ready.c_str(), 0600), 0);
  detail::RandomDevice device(ready.c_str(), "/dev/urandom");
  std::atomic<bool> done{false};
  bool filled = false;
  std::thread reader([&] {
    std::array<std::uint8_t, 12> nonce{};
    filled = device.fill(nonce);
    done = true;
  });
  const int writer = ::open(ready.c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(writer, 0);
  std::this_thread::sleep_for(100ms);
  EXPECT_FALSE(done) << "read before the readiness file was readable";
  ASSERT_EQ(::write(writer, "!", 1), 1);
  reader.join();
  ::close(writer);
  EXPECT_TRUE(filled);
}

// A readiness file that only hangs up never said the pool was ready.
TEST(RandomDevice, HangupWithoutDataIsNotReadiness) {
  TempDir dir;
  const std::string ready = dir.path() / "ready";
  ASSERT_EQ(::mkfifo(ready.c_str(), 0600), 0);
  detail::RandomDevice device(ready.c_str(), "/dev/urandom");
  bool filled = true;
  std::thread reader([&] {
    std::array<std::uint8_t, 12> nonce{};
    filled = device.fill(nonce);
  });
  const int writer = ::open(ready.c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(writer, 0);
  ::close(writer);
  reader.join();
  EXPECT_FALSE(filled);
}

// Threads that arrive before the device is open all wait on the same readiness
// file. Holding them there until all have arrived, then releasing them at once,
// turns any window in which two of them could open the device into a certainty.
TEST(RandomDevice, ThreadsArrivingTogetherShareOneDescriptor) {
  TempDir dir;
  const std::string ready = dir.path() / "ready";
  ASSERT_EQ(::mkfifo(ready.c_str(), 0600), 0);
  const fs::path data = dir.path() / "data";
  write_file(data, std::vector<std::uint8_t>(THREADS * 24, 0x42));
  const std::string data_path = data;
  {
    detail::RandomDevice device(ready.c_str(), data_path.c_str());
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t) {
      threads.emplace_back([&] {
        std::array<std::uint8_t, 24> nonce{};
        if (!device.fill(nonce)) ++failures;
      });
    }
    const int writer = ::open(ready.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(writer, 0);
    std::this_thread::sleep_for(50ms);
    ASSERT_EQ(::write(writer, "!", 1), 1);
    for (auto& t : threads) t.join();
    ::close(writer);
    EXPECT_EQ(failures, 0);
    EXPECT_EQ(descriptors_open_on(data), 1);
  }
  EXPECT_EQ(descriptors_open_on(data), 0) << "descriptor outlived its reader";
}

// ---------------------------------------------------------------------------
// The loop behind both sources, driven by a scripted source. This is the only
// way to reach the getrandom(2) side of it: the C library may serve getrandom
// from the vDSO, which never returns short or EINTR for signals.

struct Step {
  ssize_t result;  // bytes to hand out, 0 for end of data, or -errno
};

struct Script {
  const char* name;
  std::size_t request;
  std::vector<Step> steps;
  int error;              // what draw_exactly must return
  std::size_t delivered;  // bytes the script hands out before it stops
};

void PrintTo(const Script& s, std::ostream* os) { *os << s.name; }

class RandomDrawExactly : public ::testing::TestWithParam<Script> {};

// Each byte handed out carries its running number, so a piece written to the
// wrong offset, or asked for with the wrong length, shows in the buffer.
TEST_P(RandomDrawExactly, FollowsTheScript) {
  const Script& script = GetParam();
  std::size_t step = 0;
  std::size_t handed_out = 0;
  bool overcalled = false;
  bool wrong_length = false;
  auto draw = [&](void* to, std::size_t n) -> ssize_t {
    if (step == script.steps.size()) {
      overcalled = true;
      errno = EBADMSG;
      return -1;
    }
    wrong_length |= n != script.request - handed_out;
    const ssize_t result = script.steps[step++].result;
    if (result < 0) {
      errno = static_cast<int>(-result);
      return -1;
    }
    auto* bytes = static_cast<std::uint8_t*>(to);
    for (ssize_t k = 0; k < result; ++k) bytes[k] = static_cast<std::uint8_t>(++handed_out);
    return result;
  };
  std::vector<std::uint8_t> buffer(script.request, 0);
  EXPECT_EQ(detail::draw_exactly(draw, buffer), script.error);
  EXPECT_FALSE(overcalled) << "kept drawing after the script ended";
  EXPECT_FALSE(wrong_length) << "asked for other than the bytes still missing";
  EXPECT_EQ(step, script.steps.size()) << "stopped before the script ended";
  std::vector<std::uint8_t> want(script.request, 0);
  for (std::size_t k = 0; k < script.delivered; ++k) want[k] = static_cast<std::uint8_t>(k + 1);
  EXPECT_EQ(buffer, want);
}

INSTANTIATE_TEST_SUITE_P(
    Scripts, RandomDrawExactly,
    ::testing::Values(
        Script{"nothing_asked", 0, {}, 0, 0},
        Script{"all_at_once", 24, {{24}}, 0, 24},
        Script{"short_pieces", 24, {{1}, {10}, {5}, {8}}, 0, 24},
        Script{"byte_by_byte", 4, {{1}, {1}, {1}, {1}}, 0, 4},
        Script{"interrupted_first", 12, {{-EINTR}, {12}}, 0, 12},
        Script{"interrupted_between", 12, {{5}, {-EINTR}, {-EINTR}, {7}}, 0, 12},
        Script{"end_of_data_first", 12, {{0}}, EIO, 0},
        Script{"end_of_data_midway", 12, {{5}, {0}}, EIO, 5},
        Script{"missing_system_call", 12, {{-ENOSYS}}, ENOSYS, 0},
        Script{"refused_by_filter", 12, {{-EPERM}}, EPERM, 0},
        Script{"error_midway", 12, {{4}, {-EFAULT}}, EFAULT, 4},
        Script{"error_after_interrupt", 12, {{-EINTR}, {-EAGAIN}}, EAGAIN, 0}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// ---------------------------------------------------------------------------
// read_exactly over a pipe, where the kernel hands out whatever has arrived.

struct Pipe {
  Pipe() { EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0); }
  ~Pipe() {
    close_writer();
    ::close(fds[0]);
  }
  void close_writer() {
    if (fds[1] >= 0) ::close(fds[1]);
    fds[1] = -1;
  }
  int reader() const { return fds[0]; }
  int writer() const { return fds[1]; }
  int fds[2] = {-1, -1};
};

TEST(RandomReadExactly, JoinsShortReads) {
  Pipe pipe;
  std::vector<std::uint8_t> sent(1000);
  std::iota(sent.begin(), sent.end(), std::uint8_t{0});
  std::thread writer([&] {
    for (std::size_t at = 0; at < sent.size(); at += 7) {
      const std::size_t n = std::min<std::size_t>(7, sent.size() - at);
      ASSERT_EQ(::write(pipe.writer(), sent.data() + at, n), static_cast<ssize_t>(n));
      std::this_thread::sleep_for(50us);
    }
  });
  std::vector<std::uint8_t> received(sent.size());
  EXPECT_TRUE(detail::read_exactly(pipe.reader(), received));
  writer.join();
  EXPECT_EQ(received, sent);
}

TEST(RandomReadExactly, EndOfFileBeforeTheEndFails) {
  Pipe pipe;
  ASSERT_EQ(::write(pipe.writer(), "0123456789", 10), 10);
  pipe.close_writer();
  std::array<std::uint8_t, 20> received{};
  EXPECT_FALSE(detail::read_exactly(pipe.reader(), received));
}

TEST(RandomReadExactly, BadDescriptorFails) {
  std::array<std::uint8_t, 4> received{};
  EXPECT_FALSE(detail::read_exactly(-1, received));
}

// Signals without SA_RESTART interrupt a blocked read; that must not end it.
TEST(RandomReadExactly, ContinuesAfterInterruptedRead) {
  const InterruptingSignal signal;
  Pipe pipe;
  std::array<std::uint8_t, 8> received{};
  bool filled = false;
  std::thread reader([&] { filled = detail::read_exactly(pipe.reader(), received); });
  for (int k = 0; k < 3; ++k) {
    std::this_thread::sleep_for(20ms);
    InterruptingSignal::send(reader);
  }
  ASSERT_EQ(::write(pipe.writer(), "abcd", 4), 4);
  std::this_thread::sleep_for(20ms);
  InterruptingSignal::send(reader);
  ASSERT_EQ(::write(pipe.writer(), "efgh", 4), 4);
  reader.join();

  EXPECT_TRUE(filled);
  EXPECT_EQ(std::string(received.begin(), received.end()), "abcdefgh");
}

}  // namespace
}  // namespace sealwright
