// One seal and one open split into their stages, each timed alone at the sizes
// of the seal and open benchmarks: the random nonce, the AEAD, the Base64 work,
// the UTF-8 check and the heap allocations. Summing a column approximates the
// whole operation; comparing it with Seal/... and Open/... shows the rest.
//
// Rows: Stage/<stage>/<aes|xchacha|->/<plaintext bytes>
#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "crypto/aes_backend.h"
#include "codec/base64.h"
#include "crypto/key_derivation.h"
#include "crypto/random_source.h"
#include "token_limits.h"
#include "codec/utf8.h"
#include "crypto/xchacha_backend.h"

namespace {

namespace sw = sealwright;

constexpr std::int64_t SIZES[] = {64, 1024, 16384};
constexpr std::size_t CONTEXT_BYTES = sw::CONTEXT_HEADER_BYTES + 7;  // the default purpose

// Derived once per benchmark, outside the timed loop, so the rows time only the stage itself.
sw::BackendKey key_for(sw::Backend backend) {
  return sw::derive_backend_key(sw::MasterKey::from_u128(42), backend);
}

// The range argument is the nonce length drawn per iteration, 12 or 24 as registered below. The
// buffer is sized for the XChaCha nonce. No byte count is set, so these rows report time per draw
// only.
void random_nonce(benchmark::State& state) {
  std::uint8_t nonce[sw::XCHACHA_NONCE_BYTES];
  const auto size = static_cast<std::size_t>(state.range(0));
  for (auto _ : state) {
    if (!sw::fill_random({nonce, size})) state.SkipWithError("no randomness");
    benchmark::DoNotOptimize(nonce);
  }
}

// Both backend keys are built, but only the one matching `backend` is used. Each iteration seals
// in place, so later iterations encrypt the previous ciphertext; the length, and so the work,
// stays the same.
void aead_seal(benchmark::State& state, sw::Backend backend) {
  const auto size = static_cast<std::size_t>(state.range(0));
  const auto key = key_for(backend);
  const sw::aes_backend::Key aes(key);
  const sw::xchacha_backend::Key xchacha(key);
  // The layout is plaintext then tag, matching the sealed segment of a token.
  std::vector<std::uint8_t> buffer(size + sw::TAG_BYTES, 'a');
  const std::array<std::uint8_t, CONTEXT_BYTES> context{1};
  const std::array<std::uint8_t, sw::XCHACHA_NONCE_BYTES> nonce{};
  for (auto _ : state) {
    const std::span<std::uint8_t> body(buffer.data(), size);
    const std::span<std::uint8_t, sw::TAG_BYTES> tag(buffer.data() + size, sw::TAG_BYTES);
    if (backend == sw::Backend::AES256_GCM) {
      // AES takes only the first AES_NONCE_BYTES of the shared XChaCha-sized nonce array.
      sw::aes_backend::seal(aes, std::span(nonce).first<sw::AES_NONCE_BYTES>(), context, body, tag);
    } else {
      sw::xchacha_backend::seal(xchacha, nonce, context, body, tag);
    }
    benchmark::DoNotOptimize(buffer.data());
  }
  // Bytes processed counts plaintext bytes and leaves out the tag, so every stage row of one size
  // reports throughput on the same basis.
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

void base64_encode(benchmark::State& state) {
  // This encodes the sealed segment, plaintext plus tag. For a 64-byte plaintext with a 16-byte
  // tag that is 80 bytes, giving encoded_length(80) = 27 groups × 4 = 108 characters.
  const auto sealed = static_cast<std::size_t>(state.range(0)) + sw::TAG_BYTES;
  std::vector<std::uint8_t> in(sealed, 0x5a);
  std::string out(sw::base64::encoded_length(sealed), '\0');
  for (auto _ : state) {
    sw::base64::encode(in, out.data());
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

void base64_decode(benchmark::State& state) {
  const auto sealed = static_cast<std::size_t>(state.range(0)) + sw::TAG_BYTES;
  std::vector<std::uint8_t> raw(sealed, 0x5a);
  std::string text(sw::base64::encoded_length(sealed), '\0');
  // The text is produced once, before timing, so the loop measures decoding alone.
  sw::base64::encode(raw, text.data());
  std::vector<std::uint8_t> out(sw::base64::decoded_capacity(text.size()));
  for (auto _ : state) {
    benchmark::DoNotOptimize(sw::base64::decode(text, out.data()));
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

void utf8_check(benchmark::State& state) {
  // All-ASCII input is the validator's cheapest case; mixed scripts are timed separately.
  const std::vector<std::uint8_t> text(static_cast<std::size_t>(state.range(0)), 'a');
  for (auto _ : state) benchmark::DoNotOptimize(sw::check_utf8(text));
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

// The sealed buffer of a seal, or the decoded segments of an open.
void allocation(benchmark::State& state) {
  const auto size = static_cast<std::size_t>(state.range(0)) + sw::TAG_BYTES;
  for (auto _ : state) {
    // make_unique_for_overwrite skips zero-filling, so the row times the allocator and not a
    // memset.
    auto buffer = std::make_unique_for_overwrite<std::uint8_t[]>(size);
    benchmark::DoNotOptimize(buffer.get());
  }
}

void sizes(benchmark::internal::Benchmark* b) {
  for (std::int64_t size : SIZES) b->Arg(size);
}

// This runs during static initialisation, which registers every row before the benchmark main
// parses its flags.
const bool registered = [] {
  benchmark::RegisterBenchmark("Stage/random/-", random_nonce)->Arg(12)->Arg(24);
  benchmark::RegisterBenchmark("Stage/aead_seal/aes", aead_seal, sw::Backend::AES256_GCM)->Apply(sizes);
  benchmark::RegisterBenchmark("Stage/aead_seal/xchacha", aead_seal, sw::Backend::XCHACHA20_POLY1305)
      ->Apply(sizes);
  benchmark::RegisterBenchmark("Stage/base64_encode/-", base64_encode)->Apply(sizes);
  benchmark::RegisterBenchmark("Stage/base64_decode/-", base64_decode)->Apply(sizes);
  benchmark::RegisterBenchmark("Stage/utf8_ascii/-", utf8_check)->Apply(sizes);
  benchmark::RegisterBenchmark("Stage/allocation/-", allocation)->Apply(sizes);
  return true;
}();

}  // namespace
