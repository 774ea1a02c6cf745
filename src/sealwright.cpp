#include "sealwright.h"

#include <openssl/crypto.h>
#include <sodium.h>

#include <cstdlib>
#include <string>

#include "crypto/key_derivation.h"
#include "fault.h"

namespace sealwright {
namespace {

std::optional<MasterKey> read_key_env(std::string_view name) {
  // The environment cannot hold such a name, and getenv would see a shorter one.
  if (name.find('\0') != std::string_view::npos) return std::nullopt;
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
    Sealwright sealwright = from_master_key(backend, *from_env);
    wipe(*from_env);
    return sealwright;
  }
  return std::unexpected(SealwrightError::MissingKey);
}

Sealwright Sealwright::from_master_key(Backend backend, const MasterKey& key) {
  if (sodium_init() < 0) internal_fault("libsodium could not be initialised");
  BackendKey derived = derive_backend_key(key, backend);
  State state = backend == Backend::XCHACHA20_POLY1305
                    ? State(std::make_unique<xchacha_backend::Key>(derived))
                    : State(std::make_unique<aes_backend::Key>(derived));
  OPENSSL_cleanse(derived.data(), derived.size());
  return Sealwright(std::move(state));
}

}  // namespace sealwright
