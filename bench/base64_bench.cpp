// Base64 costs paid on every mint (encode the sealed bytes) and open (decode the
// token). Encode throughput counts input bytes, decode throughput counts input
// characters. The Base64Encode/Base64Decode rows go through the public functions;
// the per-kernel rows show what each kernel contributes on this CPU.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "codec/base64.h"
#include "codec/base64_kernels.h"

namespace {

namespace b64 = sealwright::base64;
using b64::detail::Kernel;

constexpr std::int64_t SIZES[] = {64, 1024, 16384};

std::vector<std::uint8_t> random_bytes(std::size_t n) {
  std::mt19937_64 rng(n);
  std::vector<std::uint8_t> out(n);
  for (auto& b : out) b = static_cast<std::uint8_t>(rng());
  return out;
}

// A valid encoding of `chars` characters ending in one pad, as most tokens do
// not fill their final group.
std::string token_text(std::size_t chars) {
  const std::vector<std::uint8_t> bytes = random_bytes(chars / 4 * 3 - 1);
  std::string text(b64::encoded_length(bytes.size()), '\0');
  b64::encode(bytes, text.data());
  return text;
}

void encode_bench(benchmark::State& state, std::optional<Kernel> kernel) {
  if (kernel && !b64::detail::kernel_available(*kernel)) {
    state.SkipWithMessage("kernel not supported by this CPU");
    return;
  }
  const auto bytes = random_bytes(static_cast<std::size_t>(state.range(0)));
  std::string text(b64::encoded_length(bytes.size()), '\0');
  for (auto _ : state) {
    benchmark::DoNotOptimize(bytes.data());
    if (kernel) {
      b64::detail::encode_with(*kernel, bytes, text.data());
    } else {
      b64::encode(bytes, text.data());
    }
    benchmark::DoNotOptimize(text.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

void decode_bench(benchmark::State& state, std::optional<Kernel> kernel) {
  if (kernel && !b64::detail::kernel_available(*kernel)) {
    state.SkipWithMessage("kernel not supported by this CPU");
    return;
  }
  const std::string text = token_text(static_cast<std::size_t>(state.range(0)));
  std::vector<std::uint8_t> bytes(b64::decoded_capacity(text.size()));
  for (auto _ : state) {
    benchmark::DoNotOptimize(text.data());
    auto n = kernel ? b64::detail::decode_with(*kernel, text, bytes.data())
                          : b64::decode(text, bytes.data());
    if (!n) {
      state.SkipWithError("valid text was rejected");
      break;
    }
    benchmark::DoNotOptimize(n);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

void sizes(benchmark::internal::Benchmark* b) {
  for (std::int64_t size : SIZES) b->Arg(size);
}

// Rows are named Base64Encode/<size> for the public functions and
// Base64Encode/<kernel>/<size> for each kernel.
const bool registered = [] {
  struct Variant {
    std::string suffix;
    std::optional<Kernel> kernel;
  };
  std::vector<Variant> variants{{"", std::nullopt}};
  for (Kernel k : b64::detail::ALL_KERNELS) {
    variants.push_back({"/" + std::string(b64::detail::kernel_name(k)), k});
  }
  for (const Variant& v : variants) {
    benchmark::RegisterBenchmark("Base64Encode" + v.suffix, encode_bench, v.kernel)->Apply(sizes);
    benchmark::RegisterBenchmark("Base64Decode" + v.suffix, decode_bench, v.kernel)->Apply(sizes);
  }
  return true;
}();

}  // namespace
