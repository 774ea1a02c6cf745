#include "context_pool.h"

#include <sched.h>

#include <new>

namespace sealwright {
namespace {

// The current CPU's slot; any slot when the kernel cannot say.
std::size_t home_slot() noexcept {
  const int cpu = sched_getcpu();
  return cpu < 0 ? 0 : static_cast<std::size_t>(cpu) % ContextPool::SLOTS;
}

}  // namespace

ContextPool::~ContextPool() {
  // Freeing a context cleanses its key schedule.
  for (Slot& slot : slots_) EVP_CIPHER_CTX_free(slot.ctx.load(std::memory_order_acquire));
  EVP_CIPHER_CTX_free(keyed_);
}

EVP_CIPHER_CTX* ContextPool::take() const {
  const std::size_t home = home_slot();
  for (std::size_t i = 0; i < SLOTS; ++i) {
    std::atomic<EVP_CIPHER_CTX*>& slot = slots_[(home + i) % SLOTS].ctx;
    // A plain load first: an empty slot is skipped without taking its line.
    if (slot.load(std::memory_order_relaxed) == nullptr) continue;
    // Acquire: the context's contents were published by the release that filled it.
    if (EVP_CIPHER_CTX* ctx = slot.exchange(nullptr, std::memory_order_acquire)) return ctx;
  }
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  if (ctx == nullptr) throw std::bad_alloc();
  if (EVP_CIPHER_CTX_copy(ctx, keyed_) != 1) {
    EVP_CIPHER_CTX_free(ctx);
    throw std::bad_alloc();
  }
  return ctx;
}

void ContextPool::give_back(EVP_CIPHER_CTX* ctx) const noexcept {
  const std::size_t home = home_slot();
  for (std::size_t i = 0; i < SLOTS; ++i) {
    std::atomic<EVP_CIPHER_CTX*>& slot = slots_[(home + i) % SLOTS].ctx;
    EVP_CIPHER_CTX* empty = nullptr;
    if (slot.load(std::memory_order_relaxed) == nullptr &&
        slot.compare_exchange_strong(empty, ctx, std::memory_order_release,
                                     std::memory_order_relaxed)) {
      return;
    }
  }
  EVP_CIPHER_CTX_free(ctx);
}

}  // namespace sealwright
