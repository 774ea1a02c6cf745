// How an AES-256-GCM seal should get a keyed EVP context. An EVP context cannot be
// used by two threads at once, so every choice trades copying key state against
// keeping contexts around:
//   AesCtx/new_copy_free    a fresh context copied from the keyed template per call
//   AesCtx/copy_per_thread  the template copied into a context the thread keeps
//   AesCtx/reuse_keyed      a keyed context the thread keeps; each call sets the IV only
//   AesCtx/pool             aes_backend::seal: a keyed copy leased from the Key's pool
//   AesCtx/rekey            a context the thread keeps, keyed afresh on every call
//   AesCtx/shared_slots     as pool, but the keyed copies sit in atomic slots, no mutex
//   AesCtx/affine_slots     as shared_slots, each thread starting at a slot of its own
//   AesCtx/per_cpu_slots    as shared_slots, starting at the slot of the current CPU
// each over one shared key, single-threaded and with two threads. AesPoolLease,
// AesSlotLease, MutexPair and Getrandom break the pool's and the nonce's share
// out of the totals.
//
// Google Benchmark 1.9 sums wall-clock time over the threads, so a two-thread
// row shows each thread's time per operation: perfect scaling leaves it equal to
// the one-thread row, and items/s is per thread. Both threads must really run at
// once for contention to show; on a machine busy with other work they may not,
// and the CPU column is then the one to compare.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <sched.h>
#include <sys/random.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <span>
#include <thread>
#include <type_traits>
#include <vector>

#include "crypto/aes_backend.h"
#include "token_limits.h"

namespace {

namespace sw = sealwright;
using Nonce = std::array<std::uint8_t, sw::AES_NONCE_BYTES>;
using Tag = std::array<std::uint8_t, sw::TAG_BYTES>;

// Setup checks stay on in release builds, where assert() is compiled out.
void require(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "aes_context_bench: setup check failed: %s\n", what);
    std::abort();
  }
}

// glibc takes cheaper, non-atomic paths in mutexes (and parts of malloc) until a
// process starts its first thread, and never goes back. A Sealwright serves many
// threads, and the two-thread rows would flip that switch part way through a
// run anyway, so every row is measured after it has flipped, whatever the
// filter or order.
void in_a_threaded_process() {
  static const bool started = [] {
    std::thread([] {}).join();
    return true;
  }();
  (void)started;
}

constexpr std::array<std::uint8_t, sw::KEY_BYTES> KEY = [] {
  std::array<std::uint8_t, sw::KEY_BYTES> key{};
  for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(0xA5 ^ (i * 29));
  return key;
}();

// The context of a token expiring at 2100-01-01 under the default purpose.
constexpr std::array<std::uint8_t, 17> AAD = {1, 0, 0, 0, 0, 0xF4, 0x86, 0x57, 0x00, 7,
                                              's', 'e', 's', 's', 'i', 'o', 'n'};

// One fixed nonce throughout: the key is a throwaway, and drawing a nonce would
// add the same cost to every row (Getrandom/12 shows it).
constexpr Nonce NONCE = {0x10, 0x21, 0x32, 0x43, 0x54, 0x65, 0x76, 0x87, 0x98, 0xA9, 0xBA, 0xCB};

const EVP_CIPHER* aes_256_gcm() {
  static EVP_CIPHER* const cipher = EVP_CIPHER_fetch(nullptr, "AES-256-GCM", nullptr);
  require(cipher != nullptr, "fetching AES-256-GCM");
  return cipher;
}

EVP_CIPHER_CTX* new_context() {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  require(ctx != nullptr, "allocating a context");
  return ctx;
}

// Keyed once and then only read, by every thread, as the Key's template is.
const EVP_CIPHER_CTX* keyed_template() {
  static EVP_CIPHER_CTX* const ctx = [] {
    EVP_CIPHER_CTX* keyed = new_context();
    require(EVP_EncryptInit_ex2(keyed, aes_256_gcm(), KEY.data(), nullptr, nullptr) == 1,
            "keying the template");
    return keyed;
  }();
  return ctx;
}

const sw::aes_backend::Key& shared_key() {
  static const sw::aes_backend::Key key(KEY);
  return key;
}

// The rest of a seal once `ctx` holds the key: the same calls aes_backend::seal makes.
bool seal_with(EVP_CIPHER_CTX* ctx, const Nonce& nonce, std::span<std::uint8_t> in_out, Tag& tag) {
  int n = 0;
  return EVP_EncryptInit_ex2(ctx, nullptr, nullptr, nonce.data(), nullptr) == 1 &&
         EVP_EncryptUpdate(ctx, nullptr, &n, AAD.data(), static_cast<int>(AAD.size())) == 1 &&
         EVP_EncryptUpdate(ctx, in_out.data(), &n, in_out.data(), static_cast<int>(in_out.size())) == 1 &&
         EVP_EncryptFinal_ex(ctx, in_out.data() + in_out.size(), &n) == 1 &&
         EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_GET_TAG, static_cast<int>(tag.size()), tag.data()) == 1;
}

bool seal_new_copy_free(std::span<std::uint8_t> in_out, Tag& tag) {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  const bool ok = ctx != nullptr && EVP_CIPHER_CTX_copy(ctx, keyed_template()) == 1 &&
                  seal_with(ctx, NONCE, in_out, tag);
  EVP_CIPHER_CTX_free(ctx);
  return ok;
}

bool seal_copy_into(EVP_CIPHER_CTX* kept, std::span<std::uint8_t> in_out, Tag& tag) {
  return EVP_CIPHER_CTX_copy(kept, keyed_template()) == 1 && seal_with(kept, NONCE, in_out, tag);
}

bool seal_rekey(EVP_CIPHER_CTX* kept, std::span<std::uint8_t> in_out, Tag& tag) {
  int n = 0;
  return EVP_EncryptInit_ex2(kept, aes_256_gcm(), KEY.data(), NONCE.data(), nullptr) == 1 &&
         EVP_EncryptUpdate(kept, nullptr, &n, AAD.data(), static_cast<int>(AAD.size())) == 1 &&
         EVP_EncryptUpdate(kept, in_out.data(), &n, in_out.data(), static_cast<int>(in_out.size())) == 1 &&
         EVP_EncryptFinal_ex(kept, in_out.data() + in_out.size(), &n) == 1 &&
         EVP_CIPHER_CTX_ctrl(kept, EVP_CTRL_AEAD_GET_TAG, static_cast<int>(tag.size()), tag.data()) == 1;
}

// Candidates for the pool without its mutex: a fixed row of slots, each holding a
// keyed copy or nothing. Taking swaps a slot to empty, giving back fills an empty
// slot; a slot is only ever exchanged whole, so there is no ABA. Copies still
// belong to the key, so they die (and are cleansed) with it.
//
// Shared: every thread scans from slot 0, so contexts hop between threads and
//   the slots share cache lines.
// Affine: each thread starts at a slot of its own, one slot per cache line, so a
//   thread keeps getting back the context it last used while it is warm in its
//   core's cache, and two threads only meet when there are more than SLOTS.
// PerCpu: as Affine, but the start is the CPU the thread runs on, so the context
//   stays with the cache that holds it even when threads outnumber CPUs.
enum class Slots { Shared, Affine, PerCpu };

std::size_t this_threads_slot() {
  static std::atomic<std::size_t> next{0};
  thread_local const std::size_t mine = next.fetch_add(1, std::memory_order_relaxed);
  return mine;
}

template <Slots Kind>
class SlotPool {
 public:
  static constexpr std::size_t SLOTS = 16;

  SlotPool() = default;
  SlotPool(const SlotPool&) = delete;
  SlotPool& operator=(const SlotPool&) = delete;
  ~SlotPool() {
    for (auto& slot : slots_) EVP_CIPHER_CTX_free(slot.ctx.load(std::memory_order_acquire));
  }

  EVP_CIPHER_CTX* take() {
    const std::size_t home = start();
    for (std::size_t i = 0; i < SLOTS; ++i) {
      auto& slot = slots_[(home + i) % SLOTS].ctx;
      if (slot.load(std::memory_order_relaxed) == nullptr) continue;
      if (EVP_CIPHER_CTX* ctx = slot.exchange(nullptr, std::memory_order_acquire)) return ctx;
    }
    EVP_CIPHER_CTX* ctx = new_context();
    require(EVP_CIPHER_CTX_copy(ctx, keyed_template()) == 1, "keying a slot's context");
    return ctx;
  }

  void give_back(EVP_CIPHER_CTX* ctx) {
    const std::size_t home = start();
    for (std::size_t i = 0; i < SLOTS; ++i) {
      auto& slot = slots_[(home + i) % SLOTS].ctx;
      EVP_CIPHER_CTX* empty = nullptr;
      if (slot.load(std::memory_order_relaxed) == nullptr &&
          slot.compare_exchange_strong(empty, ctx, std::memory_order_release,
                                       std::memory_order_relaxed)) {
        return;
      }
    }
    EVP_CIPHER_CTX_free(ctx);
  }

 private:
  static std::size_t start() {
    if constexpr (Kind == Slots::Affine) return this_threads_slot() % SLOTS;
    if constexpr (Kind == Slots::PerCpu) {
      const int cpu = sched_getcpu();
      return cpu < 0 ? 0 : static_cast<std::size_t>(cpu) % SLOTS;
    }
    return 0;
  }

  struct PlainSlot {
    std::atomic<EVP_CIPHER_CTX*> ctx{nullptr};
  };
  struct alignas(64) LineSlot {
    std::atomic<EVP_CIPHER_CTX*> ctx{nullptr};
  };
  std::array<std::conditional_t<Kind == Slots::Shared, PlainSlot, LineSlot>, SLOTS> slots_{};
};

template <Slots Kind>
SlotPool<Kind>& shared_slots() {
  static SlotPool<Kind> slots;
  return slots;
}

template <Slots Kind>
bool seal_from_slots(std::span<std::uint8_t> in_out, Tag& tag) {
  SlotPool<Kind>& slots = shared_slots<Kind>();
  EVP_CIPHER_CTX* ctx = slots.take();
  const bool ok = seal_with(ctx, NONCE, in_out, tag);
  slots.give_back(ctx);
  return ok;
}

struct Sealed {
  std::vector<std::uint8_t> body;
  Tag tag{};
  bool operator==(const Sealed&) const = default;
};

std::vector<std::uint8_t> message(std::size_t size) {
  std::vector<std::uint8_t> out(size);
  for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<std::uint8_t>('a' + i % 26);
  return out;
}

// Every variant must produce the ciphertext and tag of a context keyed with key
// and IV together. The re-used context is first run under another nonce, so a
// re-init that kept any GHASH or counter state from the previous message
// would show here.
void check_variants_agree() {
  static const bool checked = [] {
    for (std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{64}, std::size_t{1024}}) {
      const std::vector<std::uint8_t> plain = message(size);
      auto run = [&](auto&& seal) {
        Sealed out{plain, {}};
        require(seal(std::span<std::uint8_t>(out.body), out.tag), "a variant's seal");
        return out;
      };

      EVP_CIPHER_CTX* reference_ctx = new_context();
      const Sealed reference = run([&](std::span<std::uint8_t> io, Tag& tag) {
        return seal_rekey(reference_ctx, io, tag);
      });
      EVP_CIPHER_CTX_free(reference_ctx);

      require(run(seal_new_copy_free) == reference, "new+copy+free matches a fresh keying");

      EVP_CIPHER_CTX* kept = new_context();
      require(run([&](std::span<std::uint8_t> io, Tag& tag) { return seal_copy_into(kept, io, tag); }) ==
                  reference,
              "copy into a kept context matches a fresh keying");

      require(EVP_CIPHER_CTX_copy(kept, keyed_template()) == 1, "keying the re-used context");
      Nonce other = NONCE;
      other[0] ^= 0xFF;
      std::vector<std::uint8_t> scratch = message(size + 37);
      Tag scratch_tag{};
      require(seal_with(kept, other, scratch, scratch_tag), "a prior seal on the re-used context");
      require(run([&](std::span<std::uint8_t> io, Tag& tag) { return seal_with(kept, NONCE, io, tag); }) ==
                  reference,
              "IV-only re-init matches new+copy+free");
      EVP_CIPHER_CTX_free(kept);

      require(run(seal_from_slots<Slots::Shared>) == reference, "shared slots match a fresh keying");
      require(run(seal_from_slots<Slots::Affine>) == reference, "affine slots match a fresh keying");
      require(run(seal_from_slots<Slots::PerCpu>) == reference, "per-CPU slots match a fresh keying");

      require(run([](std::span<std::uint8_t> io, Tag& tag) {
                sw::aes_backend::seal(shared_key(), NONCE, AAD, io, tag);
                return true;
              }) == reference,
              "the pool's seal matches a fresh keying");
    }
    return true;
  }();
  (void)checked;
}

void count(benchmark::State& state) {
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

template <typename Seal>
void run_seals(benchmark::State& state, Seal&& seal) {
  std::vector<std::uint8_t> buffer = message(static_cast<std::size_t>(state.range(0)));
  Tag tag{};
  for (auto _ : state) {
    if (!seal(std::span<std::uint8_t>(buffer), tag)) {
      state.SkipWithError("seal failed");
      break;
    }
    benchmark::DoNotOptimize(tag.data());
    benchmark::ClobberMemory();
  }
  count(state);
}

void new_copy_free(benchmark::State& state) {
  in_a_threaded_process();
  check_variants_agree();
  run_seals(state, seal_new_copy_free);
}

void copy_per_thread(benchmark::State& state) {
  in_a_threaded_process();
  check_variants_agree();
  EVP_CIPHER_CTX* kept = new_context();
  run_seals(state, [&](std::span<std::uint8_t> io, Tag& tag) { return seal_copy_into(kept, io, tag); });
  EVP_CIPHER_CTX_free(kept);
}

void reuse_keyed(benchmark::State& state) {
  in_a_threaded_process();
  check_variants_agree();
  EVP_CIPHER_CTX* kept = new_context();
  require(EVP_CIPHER_CTX_copy(kept, keyed_template()) == 1, "keying the thread's context");
  run_seals(state, [&](std::span<std::uint8_t> io, Tag& tag) { return seal_with(kept, NONCE, io, tag); });
  EVP_CIPHER_CTX_free(kept);
}

void pool(benchmark::State& state) {
  in_a_threaded_process();
  check_variants_agree();
  const sw::aes_backend::Key& key = shared_key();
  run_seals(state, [&](std::span<std::uint8_t> io, Tag& tag) {
    sw::aes_backend::seal(key, NONCE, AAD, io, tag);
    return true;
  });
}

template <Slots Kind>
void slots(benchmark::State& state) {
  in_a_threaded_process();
  check_variants_agree();
  run_seals(state, seal_from_slots<Kind>);
}

void rekey(benchmark::State& state) {
  in_a_threaded_process();
  check_variants_agree();
  EVP_CIPHER_CTX* kept = new_context();
  run_seals(state, [&](std::span<std::uint8_t> io, Tag& tag) { return seal_rekey(kept, io, tag); });
  EVP_CIPHER_CTX_free(kept);
}

// The pool's own cost: take a context and give it back, no cipher work.
void pool_lease(benchmark::State& state) {
  in_a_threaded_process();
  const sw::aes_backend::Key& key = shared_key();
  for (auto _ : state) {
    sw::aes_backend::Key::Lease lease(key);
    benchmark::DoNotOptimize(lease.get());
  }
  state.SetItemsProcessed(state.iterations());
}

template <Slots Kind>
void slot_lease(benchmark::State& state) {
  in_a_threaded_process();
  SlotPool<Kind>& pool = shared_slots<Kind>();
  for (auto _ : state) {
    EVP_CIPHER_CTX* ctx = pool.take();
    benchmark::DoNotOptimize(ctx);
    pool.give_back(ctx);
  }
  state.SetItemsProcessed(state.iterations());
}

void mutex_pair(benchmark::State& state) {
  in_a_threaded_process();
  std::mutex mutex;
  for (auto _ : state) {
    mutex.lock();
    benchmark::ClobberMemory();
    mutex.unlock();
  }
  state.SetItemsProcessed(state.iterations());
}

void getrandom_direct(benchmark::State& state) {
  in_a_threaded_process();
  std::array<std::uint8_t, 64> nonce{};
  const auto size = static_cast<std::size_t>(state.range(0));
  for (auto _ : state) {
    if (getrandom(nonce.data(), size, 0) != static_cast<ssize_t>(size)) {
      state.SkipWithError("getrandom failed");
      break;
    }
    benchmark::DoNotOptimize(nonce.data());
  }
  state.SetItemsProcessed(state.iterations());
}

// Other work on a shared machine only ever adds time, so with repetitions the
// fastest one is the steadiest estimate; it is reported next to mean and median.
double fastest(const std::vector<double>& times) {
  return times.empty() ? 0.0 : *std::min_element(times.begin(), times.end());
}

void contended(benchmark::internal::Benchmark* b) {
  b->Threads(1)->Threads(2)->UseRealTime()->ComputeStatistics("min", fastest);
}

void seal_shapes(benchmark::internal::Benchmark* b) {
  b->Arg(64)->Arg(1024);
  contended(b);
}

BENCHMARK(new_copy_free)->Name("AesCtx/new_copy_free")->Apply(seal_shapes);
BENCHMARK(copy_per_thread)->Name("AesCtx/copy_per_thread")->Apply(seal_shapes);
BENCHMARK(reuse_keyed)->Name("AesCtx/reuse_keyed")->Apply(seal_shapes);
BENCHMARK(pool)->Name("AesCtx/pool")->Apply(seal_shapes);
BENCHMARK(slots<Slots::Shared>)->Name("AesCtx/shared_slots")->Apply(seal_shapes);
BENCHMARK(slots<Slots::Affine>)->Name("AesCtx/affine_slots")->Apply(seal_shapes);
BENCHMARK(slots<Slots::PerCpu>)->Name("AesCtx/per_cpu_slots")->Apply(seal_shapes);
BENCHMARK(rekey)->Name("AesCtx/rekey")->Apply(seal_shapes);
BENCHMARK(pool_lease)->Name("AesPoolLease")->Apply(contended);
BENCHMARK(slot_lease<Slots::Shared>)->Name("AesSlotLease/shared")->Apply(contended);
BENCHMARK(slot_lease<Slots::Affine>)->Name("AesSlotLease/affine")->Apply(contended);
BENCHMARK(slot_lease<Slots::PerCpu>)->Name("AesSlotLease/per_cpu")->Apply(contended);
BENCHMARK(mutex_pair)->Name("MutexPair")->ComputeStatistics("min", fastest);
BENCHMARK(getrandom_direct)->Name("Getrandom")->Arg(12)->Arg(24)->ComputeStatistics("min", fastest);

}  // namespace
