// One Sealwright per backend shared by many threads, as the Python module shares
// one object across threads once the GIL is gone. Each thread checks its own
// results; run under ThreadSanitizer these tests also show the sharing is clean.
#include <gtest/gtest.h>

#include <cstdint>
#include <latch>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "sealwright.h"
#include "test_support.h"
#include "testing/hooks.h"

namespace sealwright {
namespace {

using testing::as_bytes;
using testing::encrypt_with_nonce;
using testing::nonce_size;
using Bytes = std::vector<std::uint8_t>;

constexpr int THREADS = 8;
constexpr std::uint64_t NOW = 1'700'000'000;

// Runs `body(thread index)` on THREADS threads released together, and returns
// the first failure each reported (empty when it had none).
template <typename Body>
std::vector<std::string> run_together(Body body) {
  std::vector<std::string> failures(THREADS);
  std::latch start(THREADS);
  {
    std::vector<std::jthread> threads;
    for (int t = 0; t < THREADS; ++t) {
      threads.emplace_back([&, t] {
        start.arrive_and_wait();
        failures[t] = body(t);
      });
    }
  }
  return failures;
}

void expect_no_failures(const std::vector<std::string>& failures) {
  for (int t = 0; t < THREADS; ++t) EXPECT_EQ(failures[t], "") << "thread " << t;
}

TEST(SharedSealwright, SealsAndOpensFromManyThreads) {
  const Sealwright aes = Sealwright::from_master_key(Backend::AES256_GCM, MasterKey::from_u128(11));
  const Sealwright xchacha =
      Sealwright::from_master_key(Backend::XCHACHA20_POLY1305, MasterKey::from_u128(11));
  constexpr int ROUNDS = 1000;

  expect_no_failures(run_together([&](int t) -> std::string {
    std::mt19937 rng(static_cast<std::uint32_t>(t));
    const std::string purpose = "thread " + std::to_string(t);
    for (int round = 0; round < ROUNDS; ++round) {
      const Sealwright& sw = (round + t) % 2 == 0 ? aes : xchacha;
      std::string plaintext(rng() % 600, '\0');
      for (char& c : plaintext) c = static_cast<char>('a' + rng() % 26);
      plaintext += " from " + purpose + " round " + std::to_string(round);

      const auto token = sw.encrypt(plaintext, NOW + 1 + rng() % 1000, purpose);
      if (!token) return "seal refused at round " + std::to_string(round);
      const auto opened = sw.decrypt_for_at(*token, purpose, NOW);
      if (opened != plaintext) return "wrong plaintext at round " + std::to_string(round);

      // Refused opens return AES contexts to the pool mid-way; mix them in.
      std::string forged = *token;
      char& first_sealed = forged[forged.rfind('.') + 1];
      first_sealed = first_sealed == 'A' ? 'B' : 'A';
      const auto refused = sw.decrypt_for_at(forged, purpose, NOW);
      if (refused.error_or(SealwrightError::MissingKey) != SealwrightError::Tampered) {
        return "forged token not refused at round " + std::to_string(round);
      }
      if (sw.decrypt_for_at(*token, "thread " + std::to_string((t + 1) % THREADS), NOW)
              .error_or(SealwrightError::MissingKey) != SealwrightError::PurposeMismatch) {
        return "other thread's purpose accepted at round " + std::to_string(round);
      }
    }
    return "";
  }));
}

// Two threads given one keyed context at once would corrupt each other's output;
// fixed nonces make every result checkable against a single-threaded answer.
TEST(SharedSealwright, DeterministicSealsMatchTheSingleThreadedResult) {
  for (Backend backend : {Backend::AES256_GCM, Backend::XCHACHA20_POLY1305}) {
    const Sealwright sw = Sealwright::from_master_key(backend, MasterKey::from_u128(12));
    std::vector<std::string> plaintexts, expected;
    std::vector<Bytes> nonces;
    for (int t = 0; t < THREADS; ++t) {
      plaintexts.push_back(std::string(1000 + 100 * t, static_cast<char>('a' + t)));
      nonces.emplace_back(nonce_size(sw), static_cast<std::uint8_t>(t));
      StringOutput out;
      ASSERT_TRUE(encrypt_with_nonce(sw, as_bytes(plaintexts[t]), std::nullopt, std::nullopt,
                                        nonces[t], out));
      expected.push_back(out.text);
    }

    expect_no_failures(run_together([&](int t) -> std::string {
      for (int round = 0; round < 1500; ++round) {
        StringOutput out;
        if (!encrypt_with_nonce(sw, as_bytes(plaintexts[t]), std::nullopt, std::nullopt, nonces[t],
                                   out) ||
            out.text != expected[t]) {
          return "sealed differently at round " + std::to_string(round);
        }
        if (sw.decrypt_for_at(expected[t], DEFAULT_PURPOSE, NOW) != plaintexts[t]) {
          return "opened differently at round " + std::to_string(round);
        }
      }
      return "";
    }));
  }
}

// Building objects races on the library's one-time setup (the cipher fetch and
// libsodium's initialisation) when the first ones are made on several threads.
TEST(SharedSealwright, ObjectsBuiltOnManyThreadsAgree) {
  const Sealwright reference =
      Sealwright::from_master_key(Backend::AES256_GCM, MasterKey::from_u128(13));
  const auto aes_token = reference.encrypt("built elsewhere", std::nullopt, std::nullopt);
  const Sealwright reference_x =
      Sealwright::from_master_key(Backend::XCHACHA20_POLY1305, MasterKey::from_u128(13));
  const auto xchacha_token = reference_x.encrypt("built elsewhere", std::nullopt, std::nullopt);
  ASSERT_TRUE(aes_token && xchacha_token);

  expect_no_failures(run_together([&](int t) -> std::string {
    for (int round = 0; round < 50; ++round) {
      const Backend backend =
          (t + round) % 2 == 0 ? Backend::AES256_GCM : Backend::XCHACHA20_POLY1305;
      const Sealwright own = Sealwright::from_master_key(backend, MasterKey::from_u128(13));
      const std::string& token = backend == Backend::AES256_GCM ? *aes_token : *xchacha_token;
      if (own.decrypt_for_at(token, DEFAULT_PURPOSE, NOW) != "built elsewhere") {
        return "could not open a token of an equal object at round " + std::to_string(round);
      }
    }
    return "";
  }));
}

}  // namespace
}  // namespace sealwright
