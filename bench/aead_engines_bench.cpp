// Where each backend should switch engines. Both engines of a backend compute the
// same construction (the rows first check that they give identical bytes), so the
// only question is speed per message size:
//   Engine/aes/<openssl|sodium>/<seal|open>/<bytes>      AES-256-GCM on a prepared key
//   Engine/xchacha/<openssl|sodium>/<seal|open>/<bytes>  XChaCha20-Poly1305, subkey included
// The crossovers in aes_backend.h (SODIUM_MAX_BYTES) and xchacha_backend.h
// (OPENSSL_MIN_BYTES) are read off these rows: the size from which the other
// engine's time stays lower.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "crypto/aead.h"
#include "crypto/aead_engine.h"
#include "crypto/aes_backend.h"
#include "crypto/xchacha_backend.h"
#include "token_limits.h"

namespace {

namespace sw = sealwright;

constexpr std::int64_t SIZES[] = {0,    64,   128,  192,  256,  384,  512,  768,
                                  1024, 1280, 1536, 2048, 4096, 16384};

// Setup checks stay on in release builds, where assert() is compiled out.
void require(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "aead_engines_bench: setup check failed: %s\n", what);
    std::abort();
  }
}

constexpr std::array<std::uint8_t, sw::KEY_BYTES> KEY = [] {
  std::array<std::uint8_t, sw::KEY_BYTES> key{};
  for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(0x3C ^ (i * 13));
  return key;
}();
constexpr std::array<std::uint8_t, 17> AAD = {1, 0, 0, 0, 0, 0xF4, 0x86, 0x57, 0x00, 7,
                                              's', 'e', 's', 's', 'i', 'o', 'n'};
constexpr std::array<std::uint8_t, sw::XCHACHA_NONCE_BYTES> NONCE = {
    3, 1, 4, 1, 5, 9, 2, 6, 5, 3, 5, 8, 9, 7, 9, 3, 2, 3, 8, 4, 6, 2, 6, 4};

// The two backends behind one shape, so each row is the same loop.
struct Aes {
  static constexpr const char* NAME = "aes";
  static constexpr std::size_t NONCE_BYTES = sw::AES_NONCE_BYTES;
  sw::aes_backend::Key key{KEY};
  bool has(sw::AeadEngine engine) const { return engine == sw::AeadEngine::OpenSsl || key.has_sodium(); }
  void seal(sw::AeadEngine e, std::span<const std::uint8_t> in, std::uint8_t* out,
            std::span<std::uint8_t, sw::TAG_BYTES> tag) const {
    sw::aes_backend::seal_with(e, key, std::span(NONCE).first<NONCE_BYTES>(), AAD, in, out, tag);
  }
  bool open(sw::AeadEngine e, std::span<const std::uint8_t> sealed, std::uint8_t* out) const {
    const sw::SealedParts parts = *sw::split_tag(sealed);
    return sw::aes_backend::decrypt_with(e, key, std::span(NONCE).first<NONCE_BYTES>(),
                                         parts.ciphertext, parts.tag, AAD, out)
        .has_value();
  }
};

struct XChaCha {
  static constexpr const char* NAME = "xchacha";
  sw::xchacha_backend::Key key{KEY};
  bool has(sw::AeadEngine) const { return true; }
  void seal(sw::AeadEngine e, std::span<const std::uint8_t> in, std::uint8_t* out,
            std::span<std::uint8_t, sw::TAG_BYTES> tag) const {
    sw::xchacha_backend::seal_with(e, key, NONCE, AAD, in, out, tag);
  }
  bool open(sw::AeadEngine e, std::span<const std::uint8_t> sealed, std::uint8_t* out) const {
    const sw::SealedParts parts = *sw::split_tag(sealed);
    return sw::xchacha_backend::decrypt_with(e, key, NONCE, parts.ciphertext, parts.tag, AAD, out)
        .has_value();
  }
};

template <class Backend>
const Backend& backend() {
  static const Backend b;
  return b;
}

std::vector<std::uint8_t> message(std::size_t size) {
  std::vector<std::uint8_t> out(size);
  for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<std::uint8_t>(i * 31 + 7);
  return out;
}

// Plaintext followed by its tag under `engine`, after checking that every engine
// this CPU runs writes the same bytes.
template <class Backend>
std::vector<std::uint8_t> sealed_by_all(const Backend& b, std::size_t size) {
  const std::vector<std::uint8_t> plain = message(size);
  std::vector<std::uint8_t> first;
  for (sw::AeadEngine e : sw::ALL_AEAD_ENGINES) {
    if (!b.has(e)) continue;
    std::vector<std::uint8_t> sealed(size + sw::TAG_BYTES);
    b.seal(e, plain, sealed.data(), std::span(sealed).template last<sw::TAG_BYTES>());
    if (first.empty()) first = sealed;
    require(sealed == first, "engines give identical bytes");
  }
  return first;
}

template <class Backend>
void seal_row(benchmark::State& state, sw::AeadEngine engine) {
  const Backend& b = backend<Backend>();
  if (!b.has(engine)) {
    state.SkipWithMessage("engine does not run on this CPU");
    return;
  }
  const auto size = static_cast<std::size_t>(state.range(0));
  sealed_by_all(b, size);
  const std::vector<std::uint8_t> plain = message(size);
  std::vector<std::uint8_t> out(size + sw::TAG_BYTES);
  for (auto _ : state) {
    b.seal(engine, plain, out.data(), std::span(out).template last<sw::TAG_BYTES>());
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

template <class Backend>
void open_row(benchmark::State& state, sw::AeadEngine engine) {
  const Backend& b = backend<Backend>();
  if (!b.has(engine)) {
    state.SkipWithMessage("engine does not run on this CPU");
    return;
  }
  const auto size = static_cast<std::size_t>(state.range(0));
  const std::vector<std::uint8_t> sealed = sealed_by_all(b, size);
  std::vector<std::uint8_t> out(size + 1);
  for (auto _ : state) {
    if (!b.open(engine, sealed, out.data())) {
      state.SkipWithError("authentic message refused");
      break;
    }
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

// Other work on a shared machine only ever adds time, so with repetitions the
// fastest one is the steadiest estimate.
double fastest(const std::vector<double>& times) {
  return times.empty() ? 0.0 : *std::min_element(times.begin(), times.end());
}

void sizes(benchmark::internal::Benchmark* b) {
  for (std::int64_t size : SIZES) b->Arg(size);
  b->ComputeStatistics("min", fastest);
}

template <class Backend>
void register_backend() {
  for (sw::AeadEngine e : sw::ALL_AEAD_ENGINES) {
    const std::string name =
        std::string("Engine/") + Backend::NAME + "/" + std::string(sw::engine_name(e));
    benchmark::RegisterBenchmark(name + "/seal", seal_row<Backend>, e)->Apply(sizes);
    benchmark::RegisterBenchmark(name + "/open", open_row<Backend>, e)->Apply(sizes);
  }
}

const bool registered = [] {
  register_backend<Aes>();
  register_backend<XChaCha>();
  return true;
}();

}  // namespace
