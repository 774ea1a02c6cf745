// Sealing and opening through Sealwright, next to a floor per backend and size:
// the same cryptographic and encoding work with none of our plumbing (no input
// checks, no intermediate heap buffers, no context parsing, no UTF-8 check), so
// Seal/<backend>/... divided by SealFloor/<backend>/... is what the library adds.
//
// Rows: Seal|Open/<aes|xchacha>/<buffer|string>/<plaintext bytes> and
// SealFloor|OpenFloor/<aes|xchacha>/<plaintext bytes>, plus Seal/<backend>/buffer/64
// with one and two threads on one Sealwright. Bytes/s counts plaintext bytes
// everywhere, so rows of one size compare directly.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <sodium.h>
#include <sys/random.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "aad.h"
#include "bench_support.h"
#include "codec/base64.h"
#include "crypto/aes_backend.h"
#include "crypto/key_derivation.h"
#include "crypto/xchacha_backend.h"
#include "master_key.h"
#include "output_buffer.h"
#include "sealwright.h"
#include "testing/hooks.h"
#include "token_limits.h"

namespace {

namespace sw = sealwright;
namespace b64 = sealwright::base64;
using sealwright::bench::SIZES;
using sealwright::bench::ascii_text;
using sealwright::bench::count;
using sealwright::bench::fastest;
using sealwright::bench::in_a_threaded_process;
using sealwright::bench::require;

constexpr std::uint64_t MASTER = 0x5ea1'0f'c0ffee'42;
// Tokens carry a real expiry, so opening pays the comparison it pays in service.
constexpr std::uint64_t EXPIRES_AT = 4'102'444'800;  // 2100-01-01
constexpr std::uint64_t NOW = 1'750'000'000;

std::string_view as_text(std::span<const std::uint8_t> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// Grows to the largest result once and is then reused, as a caller that keeps a
// scratch buffer would: the rows then show our work, not the allocator's. The
// string rows show the allocating path.
class ReusedOutput final : public sw::OutputBuffer {
 public:
  std::uint8_t* reserve(std::size_t size) override {
    if (size > storage_.size()) storage_.resize(size);
    size_ = size;
    return storage_.data();
  }
  std::span<const std::uint8_t> bytes() const { return {storage_.data(), size_}; }

 private:
  std::vector<std::uint8_t> storage_;
  std::size_t size_ = 0;
};

const sw::Sealwright& sealwright_for(sw::Backend backend) {
  static const sw::Sealwright aes =
      sw::Sealwright::from_master_key(sw::Backend::AES256_GCM, sw::MasterKey::from_u128(MASTER));
  static const sw::Sealwright xchacha = sw::Sealwright::from_master_key(
      sw::Backend::XCHACHA20_POLY1305, sw::MasterKey::from_u128(MASTER));
  return backend == sw::Backend::AES256_GCM ? aes : xchacha;
}

// ---- through Sealwright ----------------------------------------------------

void seal_buffer(benchmark::State& state, sw::Backend backend) {
  in_a_threaded_process();
  const sw::Sealwright& sealer = sealwright_for(backend);
  const auto plaintext = ascii_text(static_cast<std::size_t>(state.range(0)));
  ReusedOutput out;
  for (auto _ : state) {
    if (!sealer.encrypt(plaintext, EXPIRES_AT, std::nullopt, out)) {
      state.SkipWithError("sealing failed");
      break;
    }
    benchmark::DoNotOptimize(out.bytes().data());
    benchmark::ClobberMemory();
  }
  count(state);
}

void seal_string(benchmark::State& state, sw::Backend backend) {
  in_a_threaded_process();
  const sw::Sealwright& sealer = sealwright_for(backend);
  const auto plaintext = ascii_text(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    auto token = sealer.encrypt(as_text(plaintext), EXPIRES_AT, std::nullopt);
    if (!token) {
      state.SkipWithError("sealing failed");
      break;
    }
    benchmark::DoNotOptimize(token->data());
  }
  count(state);
}

std::string token_for(sw::Backend backend, std::size_t size) {
  auto token = sealwright_for(backend).encrypt(as_text(ascii_text(size)), EXPIRES_AT, std::nullopt);
  require(token.has_value(), "sealing the token to open");
  return *std::move(token);
}

void open_buffer(benchmark::State& state, sw::Backend backend) {
  in_a_threaded_process();
  const sw::Sealwright& opener = sealwright_for(backend);
  const std::string token = token_for(backend, static_cast<std::size_t>(state.range(0)));
  ReusedOutput out;
  for (auto _ : state) {
    benchmark::DoNotOptimize(token.data());
    if (!opener.decrypt_for_at(token, sw::DEFAULT_PURPOSE, NOW, out)) {
      state.SkipWithError("opening failed");
      break;
    }
    benchmark::DoNotOptimize(out.bytes().data());
    benchmark::ClobberMemory();
  }
  count(state);
}

void open_string(benchmark::State& state, sw::Backend backend) {
  in_a_threaded_process();
  const sw::Sealwright& opener = sealwright_for(backend);
  const std::string token = token_for(backend, static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    benchmark::DoNotOptimize(token.data());
    auto plaintext = opener.decrypt_for_at(token, sw::DEFAULT_PURPOSE, NOW);
    if (!plaintext) {
      state.SkipWithError("opening failed");
      break;
    }
    benchmark::DoNotOptimize(plaintext->data());
  }
  count(state);
}

// ---- the floor ---------------------------------------------------------------
//
// For each size, the engine the library measured faster for it, driven the
// cheapest correct way: libsodium's one-shot calls (AES-256-GCM with its key
// expanded once), or one keyed EVP context per direction re-armed with only a new
// IV (XChaCha20-Poly1305 through OpenSSL's ChaCha20-Poly1305 under the HChaCha20
// subkey). Nothing of the library's context pool or engine dispatch shows up here.

struct EvpContext {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  EvpContext() = default;
  EvpContext(const EvpContext&) = delete;
  EvpContext& operator=(const EvpContext&) = delete;
  ~EvpContext() { EVP_CIPHER_CTX_free(ctx); }
};

class RawAead {
 public:
  RawAead(sw::Backend backend, std::size_t size)
      : backend_(backend),
        key_(sw::derive_backend_key(sw::MasterKey::from_u128(MASTER), backend)) {
    require(sodium_init() >= 0, "libsodium initialisation");
    if (backend_ == sw::Backend::AES256_GCM) {
      sodium_ = size <= sw::aes_backend::SODIUM_MAX_BYTES && crypto_aead_aes256gcm_is_available();
      crypto_aead_aes256gcm_beforenm(&aes_state_, key_.data());
      require(EVP_EncryptInit_ex2(enc_.ctx, EVP_aes_256_gcm(), key_.data(), nullptr, nullptr) == 1,
              "keying the encryption context");
      require(EVP_DecryptInit_ex2(dec_.ctx, EVP_aes_256_gcm(), key_.data(), nullptr, nullptr) == 1,
              "keying the decryption context");
    } else {
      sodium_ = size < sw::xchacha_backend::OPENSSL_MIN_BYTES;
      // The subkey changes with every nonce; only the cipher is set here.
      require(EVP_EncryptInit_ex2(enc_.ctx, EVP_chacha20_poly1305(), nullptr, nullptr, nullptr) == 1,
              "choosing the encryption cipher");
      require(EVP_DecryptInit_ex2(dec_.ctx, EVP_chacha20_poly1305(), nullptr, nullptr, nullptr) == 1,
              "choosing the decryption cipher");
    }
  }

  std::size_t nonce_size() const {
    return backend_ == sw::Backend::AES256_GCM ? sw::AES_NONCE_BYTES : sw::XCHACHA_NONCE_BYTES;
  }

  // Writes the ciphertext and then the tag to `out`.
  bool seal(const std::uint8_t* nonce, std::span<const std::uint8_t> aad,
            std::span<const std::uint8_t> plaintext, std::uint8_t* out) {
    std::uint8_t* const tag = out + plaintext.size();
    if (backend_ == sw::Backend::XCHACHA20_POLY1305 && sodium_) {
      return crypto_aead_xchacha20poly1305_ietf_encrypt_detached(
                 out, tag, nullptr, plaintext.data(), plaintext.size(), aad.data(), aad.size(),
                 nullptr, nonce, key_.data()) == 0;
    }
    if (sodium_) {
      return crypto_aead_aes256gcm_encrypt_detached_afternm(out, tag, nullptr, plaintext.data(),
                                                            plaintext.size(), aad.data(),
                                                            aad.size(), nullptr, nonce,
                                                            &aes_state_) == 0;
    }
    int n = 0;
    return arm(enc_.ctx, nonce, true) &&
           EVP_EncryptUpdate(enc_.ctx, nullptr, &n, aad.data(), static_cast<int>(aad.size())) == 1 &&
           EVP_EncryptUpdate(enc_.ctx, out, &n, plaintext.data(),
                             static_cast<int>(plaintext.size())) == 1 &&
           EVP_EncryptFinal_ex(enc_.ctx, tag, &n) == 1 &&
           EVP_CIPHER_CTX_ctrl(enc_.ctx, EVP_CTRL_AEAD_GET_TAG, sw::TAG_BYTES, tag) == 1;
  }

  bool open(const std::uint8_t* nonce, std::span<const std::uint8_t> aad,
            std::span<const std::uint8_t> sealed, std::uint8_t* out) {
    const std::size_t body = sealed.size() - sw::TAG_BYTES;
    if (backend_ == sw::Backend::XCHACHA20_POLY1305 && sodium_) {
      return crypto_aead_xchacha20poly1305_ietf_decrypt_detached(
                 out, nullptr, sealed.data(), body, sealed.data() + body, aad.data(), aad.size(),
                 nonce, key_.data()) == 0;
    }
    if (sodium_) {
      return crypto_aead_aes256gcm_decrypt_detached_afternm(out, nullptr, sealed.data(), body,
                                                            sealed.data() + body, aad.data(),
                                                            aad.size(), nonce, &aes_state_) == 0;
    }
    int n = 0;
    // SET_TAG takes a non-const pointer but only reads it.
    auto* tag = const_cast<std::uint8_t*>(sealed.data() + body);
    return arm(dec_.ctx, nonce, false) &&
           EVP_DecryptUpdate(dec_.ctx, nullptr, &n, aad.data(), static_cast<int>(aad.size())) == 1 &&
           EVP_DecryptUpdate(dec_.ctx, out, &n, sealed.data(), static_cast<int>(body)) == 1 &&
           EVP_CIPHER_CTX_ctrl(dec_.ctx, EVP_CTRL_AEAD_SET_TAG, sw::TAG_BYTES, tag) == 1 &&
           EVP_DecryptFinal_ex(dec_.ctx, out + body, &n) == 1;
  }

 private:
  // AES-256-GCM keeps its key schedule and takes the nonce as IV. XChaCha20 keys
  // the context with HChaCha20(key, first 16 nonce bytes) and takes four zero
  // bytes and the last 8 nonce bytes as IV.
  bool arm(EVP_CIPHER_CTX* ctx, const std::uint8_t* nonce, bool encrypting) {
    if (backend_ == sw::Backend::AES256_GCM) {
      return (encrypting ? EVP_EncryptInit_ex2 : EVP_DecryptInit_ex2)(ctx, nullptr, nullptr, nonce,
                                                                      nullptr) == 1;
    }
    std::array<std::uint8_t, crypto_core_hchacha20_OUTPUTBYTES> subkey;
    std::array<std::uint8_t, 12> iv{};
    std::copy_n(nonce + 16, 8, iv.begin() + 4);
    const bool armed =
        crypto_core_hchacha20(subkey.data(), nonce, key_.data(), nullptr) == 0 &&
        (encrypting ? EVP_EncryptInit_ex2 : EVP_DecryptInit_ex2)(ctx, nullptr, subkey.data(),
                                                                 iv.data(), nullptr) == 1;
    sodium_memzero(subkey.data(), subkey.size());
    return armed;
  }

  sw::Backend backend_;
  sw::BackendKey key_;
  bool sodium_ = false;
  crypto_aead_aes256gcm_state aes_state_{};
  EvpContext enc_;
  EvpContext dec_;
};

// Everything a floor seal needs, sized once.
struct FloorSeal {
  RawAead aead;
  std::vector<std::uint8_t> plaintext;
  std::array<std::uint8_t, sw::XCHACHA_NONCE_BYTES> nonce{};
  std::vector<std::uint8_t> context;
  std::vector<std::uint8_t> sealed;
  std::string text;

  FloorSeal(sw::Backend backend, std::size_t size)
      : aead(backend, size), plaintext(ascii_text(size)), sealed(size + sw::TAG_BYTES) {
    const sw::aad::ContextBytes bytes = sw::aad::Context::to_bytes(EXPIRES_AT, sw::DEFAULT_PURPOSE);
    context.assign(bytes.bytes().begin(), bytes.bytes().end());
    text.resize(b64::encoded_length(aead.nonce_size()) + b64::encoded_length(context.size()) +
                b64::encoded_length(sealed.size()) + 2);
  }

  // The whole token from the current nonce, as the library would write it.
  bool run_with_current_nonce() {
    if (!aead.seal(nonce.data(), context, plaintext, sealed.data())) return false;
    char* p = text.data();
    b64::encode({nonce.data(), aead.nonce_size()}, p);
    p += b64::encoded_length(aead.nonce_size());
    *p++ = '.';
    b64::encode(context, p);
    p += b64::encoded_length(context.size());
    *p++ = '.';
    b64::encode(sealed, p);
    return true;
  }

  bool run() {
    const std::size_t n = aead.nonce_size();
    return getrandom(nonce.data(), n, 0) == static_cast<ssize_t>(n) && run_with_current_nonce();
  }
};

// The floor must do exactly the library's work: same nonce in, same token out.
void check_floor_matches_library(sw::Backend backend, FloorSeal& floor) {
  for (std::size_t i = 0; i < floor.nonce.size(); ++i) {
    floor.nonce[i] = static_cast<std::uint8_t>(i * 7 + 1);
  }
  require(floor.run_with_current_nonce(), "floor seal");
  sw::StringOutput library;
  require(sw::testing::encrypt_with_nonce(sealwright_for(backend), floor.plaintext, EXPIRES_AT,
                                          std::nullopt,
                                          {floor.nonce.data(), floor.aead.nonce_size()}, library)
              .has_value(),
          "library seal with a fixed nonce");
  require(library.text == floor.text, "floor token equals the library's token");
}

void seal_floor(benchmark::State& state, sw::Backend backend) {
  in_a_threaded_process();
  FloorSeal floor(backend, static_cast<std::size_t>(state.range(0)));
  check_floor_matches_library(backend, floor);
  for (auto _ : state) {
    if (!floor.run()) {
      state.SkipWithError("floor seal failed");
      break;
    }
    benchmark::DoNotOptimize(floor.text.data());
    benchmark::ClobberMemory();
  }
  count(state);
}

void open_floor(benchmark::State& state, sw::Backend backend) {
  in_a_threaded_process();
  const std::size_t size = static_cast<std::size_t>(state.range(0));
  RawAead aead(backend, size);
  const std::string token = token_for(backend, size);
  // Splitting is plumbing; the floor starts from the three segments.
  const std::size_t first = token.find('.');
  const std::size_t second = token.find('.', first + 1);
  const std::string_view text(token);
  const std::string_view nonce_text = text.substr(0, first);
  const std::string_view context_text = text.substr(first + 1, second - first - 1);
  const std::string_view sealed_text = text.substr(second + 1);
  std::vector<std::uint8_t> nonce(b64::decoded_capacity(nonce_text.size()));
  std::vector<std::uint8_t> context(b64::decoded_capacity(context_text.size()));
  std::vector<std::uint8_t> sealed(b64::decoded_capacity(sealed_text.size()));
  std::vector<std::uint8_t> plaintext(size);

  for (auto _ : state) {
    benchmark::DoNotOptimize(token.data());
    const auto nonce_size = b64::decode(nonce_text, nonce.data());
    const auto context_size = b64::decode(context_text, context.data());
    const auto sealed_size = b64::decode(sealed_text, sealed.data());
    if (!nonce_size || !context_size || !sealed_size ||
        !aead.open(nonce.data(), {context.data(), *context_size}, {sealed.data(), *sealed_size},
                   plaintext.data())) {
      state.SkipWithError("floor open failed");
      break;
    }
    benchmark::DoNotOptimize(plaintext.data());
    benchmark::ClobberMemory();
  }
  require(plaintext == ascii_text(size), "floor open recovers the plaintext");
  count(state);
}

void sizes(benchmark::internal::Benchmark* b) {
  for (std::int64_t size : SIZES) b->Arg(size);
  b->ComputeStatistics("min", fastest);
}

struct Named {
  const char* name;
  sw::Backend backend;
};

// Each floor runs right after the rows it bounds, so on a busy machine the two
// see similar load.
const bool registered = [] {
  for (const Named backend : {Named{"aes", sw::Backend::AES256_GCM},
                              Named{"xchacha", sw::Backend::XCHACHA20_POLY1305}}) {
    const std::string b = backend.name;
    benchmark::RegisterBenchmark("Seal/" + b + "/buffer", seal_buffer, backend.backend)->Apply(sizes);
    benchmark::RegisterBenchmark("Seal/" + b + "/string", seal_string, backend.backend)->Apply(sizes);
    benchmark::RegisterBenchmark("SealFloor/" + b, seal_floor, backend.backend)->Apply(sizes);
    benchmark::RegisterBenchmark("Open/" + b + "/buffer", open_buffer, backend.backend)->Apply(sizes);
    benchmark::RegisterBenchmark("Open/" + b + "/string", open_string, backend.backend)->Apply(sizes);
    benchmark::RegisterBenchmark("OpenFloor/" + b, open_floor, backend.backend)->Apply(sizes);
  }
  // Two threads sealing with one Sealwright, as a free-threaded interpreter does:
  // AES shares its pool of keyed contexts, XChaCha shares nothing, so the pair
  // shows what the pool costs under contention. Wall-clock time is summed over
  // the threads, so perfect scaling leaves a row equal to its one-thread row.
  for (const Named backend : {Named{"aes", sw::Backend::AES256_GCM},
                              Named{"xchacha", sw::Backend::XCHACHA20_POLY1305}}) {
    benchmark::RegisterBenchmark("Seal/" + std::string(backend.name) + "/buffer", seal_buffer,
                                 backend.backend)
        ->Arg(64)
        ->Threads(1)
        ->Threads(2)
        ->UseRealTime()
        ->ComputeStatistics("min", fastest);
  }
  return true;
}();

}  // namespace
