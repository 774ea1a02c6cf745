// Costs paid on every mint and open: validating the plaintext, and drawing the
// nonce from the random source.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

#include "crypto/random_source.h"
#include "codec/utf8.h"

namespace {

std::vector<std::uint8_t> ascii_text(std::size_t size) {
  constexpr std::string_view words = "The quick brown fox jumps over the lazy dog. 0123456789\n";
  std::vector<std::uint8_t> out(size);
  for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<std::uint8_t>(words[i % words.size()]);
  return out;
}

// Latin with accents, Cyrillic, CJK and emoji: every sequence length, with
// ASCII runs short enough that the block scan keeps handing over.
std::vector<std::uint8_t> mixed_text(std::size_t size) {
  constexpr std::string_view pieces[] = {
      "Grüße aus Köln, ", "naïve café ", "Привет, мир! ", "日本語のテキスト", "🙂👍 ", "ok ",
  };
  std::vector<std::uint8_t> out;
  for (std::size_t k = 0;; ++k) {
    const std::string_view piece = pieces[k % std::size(pieces)];
    // Pieces are whole characters, so stopping between pieces keeps it valid.
    if (out.size() + piece.size() > size) break;
    out.insert(out.end(), piece.begin(), piece.end());
  }
  out.resize(size, ' ');
  return out;
}

void run_check(benchmark::State& state, const std::vector<std::uint8_t>& text) {
  if (!sealwright::is_utf8(text)) {
    state.SkipWithError("benchmark text is not valid UTF-8");
    return;
  }
  for (auto _ : state) {
    benchmark::DoNotOptimize(text.data());
    auto result = sealwright::check_utf8(text);
    benchmark::DoNotOptimize(result);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void BM_Utf8Ascii(benchmark::State& state) {
  run_check(state, ascii_text(static_cast<std::size_t>(state.range(0))));
}
BENCHMARK(BM_Utf8Ascii)->Arg(64)->Arg(1024)->Arg(16384);

void BM_Utf8Mixed(benchmark::State& state) {
  run_check(state, mixed_text(static_cast<std::size_t>(state.range(0))));
}
BENCHMARK(BM_Utf8Mixed)->Arg(64)->Arg(1024)->Arg(16384);

template <std::size_t N>
void BM_FillRandom(benchmark::State& state) {
  std::array<std::uint8_t, N> nonce{};
  for (auto _ : state) {
    if (!sealwright::fill_random(nonce)) {
      state.SkipWithError("fill_random failed");
      break;
    }
    benchmark::DoNotOptimize(nonce);
  }
}
BENCHMARK(BM_FillRandom<12>);
BENCHMARK(BM_FillRandom<24>);

}  // namespace
