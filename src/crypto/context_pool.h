// Keyed EVP contexts for one key, shared by every thread that uses the key. An EVP
// context cannot serve two operations at once, so each operation leases one.
//
// The pool takes no lock: a fixed row of atomic slots, each on a cache line of its
// own, holds keyed copies of the template. A lease starts at the slot of the CPU it
// runs on, so threads on different CPUs take from different lines and a context
// tends to stay with the cache that last used it. A slot is only ever exchanged
// whole (taken to empty, or filled while empty), so there is no ABA problem. When
// every slot is taken, the lease copies the template afresh; when every slot is
// full on return, the copy is freed.
#pragma once

#include <openssl/evp.h>

#include <array>
#include <atomic>
#include <cstddef>

namespace sealwright {

class ContextPool {
 public:
  // `keyed` is the template every leased context copies; the pool owns it.
  explicit ContextPool(EVP_CIPHER_CTX* keyed) noexcept : keyed_(keyed) {}
  ~ContextPool();
  ContextPool(const ContextPool&) = delete;
  ContextPool& operator=(const ContextPool&) = delete;

  class Lease {
   public:
    explicit Lease(const ContextPool& pool) : pool_(pool), ctx_(pool.take()) {}
    ~Lease() { pool_.give_back(ctx_); }
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;
    EVP_CIPHER_CTX* get() const noexcept { return ctx_; }

   private:
    const ContextPool& pool_;
    EVP_CIPHER_CTX* ctx_;
  };

  // More than this many operations on one key at once is rare; beyond it, the
  // extra contexts are copied and freed per operation.
  static constexpr std::size_t SLOTS = 16;

 private:
  EVP_CIPHER_CTX* take() const;
  void give_back(EVP_CIPHER_CTX* ctx) const noexcept;

  struct alignas(64) Slot {
    std::atomic<EVP_CIPHER_CTX*> ctx{nullptr};
  };

  // Keyed once, never used directly, only copied.
  EVP_CIPHER_CTX* keyed_;
  mutable std::array<Slot, SLOTS> slots_{};
};

}  // namespace sealwright
