#include "sealwright.h"

#include <openssl/crypto.h>
#include <sodium.h>

#include <cstdlib>
#include <string>

#include "crypto/key_derivation.h"
#include "crypto/sodium_setup.h"
#include "fault.h"

namespace sealwright {
namespace {

// Runs `wipe` when the scope ends, on every path: key set-up can throw (memory,
// an internal fault) between deriving a secret and its last use.
template <class Wipe>
struct WipeOnExit {
  Wipe wipe;
  ~WipeOnExit() { wipe(); }
};

std::optional<MasterKey> read_key_env(std::string_view name) {
  // The environment cannot hold such a name: getenv would see a shorter one at
  // a NUL, and would match "NAME=B" against the entry "NAME=B=5" at an "=".
  if (name.find_first_of(std::string_view("\0=", 2)) != std::string_view::npos) return std::nullopt;
  const std::string terminated(name);
  const char* value = std::getenv(terminated.c_str());
  if (value == nullptr) return std::nullopt;
  // Only ASCII digits and "+" are accepted, so text that is not UTF-8 fails here too.
  return parse_decimal_key(value);
}

}  // namespace

std::expected<Sealwright, SealwrightError> Sealwright::create(
    Backend backend, const std::optional<MasterKey>& key,
    std::optional<std::string_view> key_env) {
  if (key && key_env) return std::unexpected(SealwrightError::ConflictingKey);
  if (key) return from_master_key(backend, *key);
  if (key_env) {
    std::optional<MasterKey> from_env = read_key_env(*key_env);
    if (!from_env) return std::unexpected(SealwrightError::InvalidKeyEnv);
    const WipeOnExit wipe_key{[&]() noexcept { wipe(*from_env); }};
    return from_master_key(backend, *from_env);
  }
  return std::unexpected(SealwrightError::MissingKey);
}

Sealwright Sealwright::from_master_key(Backend backend, const MasterKey& key) {
  if (backend == Backend::XCHACHA20_POLY1305 && !sodium_ready()) {
    internal_fault("libsodium could not be initialised");
  }
  BackendKey derived = derive_backend_key(key, backend);
  const WipeOnExit wipe_derived{[&]() noexcept { OPENSSL_cleanse(derived.data(), derived.size()); }};
  State state = backend == Backend::XCHACHA20_POLY1305
                    ? State(std::make_unique<xchacha_backend::Key>(derived))
                    : State(std::make_unique<aes_backend::Key>(derived));
  return Sealwright(std::move(state));
}

}  // namespace sealwright
