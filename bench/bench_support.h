// Set-up shared by the C++ benchmarks: checks that stay on in release builds,
// the plaintext sizes every table uses, the text they seal, and the statistics
// and counters the rows report.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <thread>
#include <vector>

namespace sealwright::bench {

// The plaintext sizes of every table: a short cookie, a typical payload, the limit.
inline constexpr std::int64_t SIZES[] = {64, 1024, 16384};

// Setup checks stay on in release builds, where assert() is compiled out.
inline void require(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "benchmark setup check failed: %s\n", what);
    std::abort();
  }
}

// glibc takes cheaper, non-atomic paths in mutexes (and parts of malloc) until a
// process starts its first thread, and never goes back. A Sealwright serves many
// threads, and the two-thread rows would flip that switch part way through a
// run anyway, so every row is measured after it has flipped, whatever the
// filter or order.
inline void in_a_threaded_process() {
  static const bool started = [] {
    std::thread([] {}).join();
    return true;
  }();
  (void)started;
}

// English text: what session payloads mostly are.
inline std::vector<std::uint8_t> ascii_text(std::size_t size) {
  constexpr std::string_view words = "The quick brown fox jumps over the lazy dog. 0123456789\n";
  std::vector<std::uint8_t> out(size);
  for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<std::uint8_t>(words[i % words.size()]);
  return out;
}

// Items, and bytes of plaintext (the row's argument), per iteration.
inline void count(benchmark::State& state) {
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

// Other work on a shared machine only ever adds time, so with repetitions the
// fastest one is the steadiest estimate; it is reported next to mean and median.
inline double fastest(const std::vector<double>& times) {
  return times.empty() ? 0.0 : *std::min_element(times.begin(), times.end());
}

}  // namespace sealwright::bench
