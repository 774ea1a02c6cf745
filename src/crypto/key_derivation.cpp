/*
 * Hashes the master key's bytes followed by the backend label with SHA-256. The stack copy of the
 * key is wiped before the result is checked, so a failed digest leaves no copy behind.
 */
#include "key_derivation.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <cstring>

#include "fault.h"

namespace sealwright {

BackendKey derive_backend_key(const MasterKey& key, Backend backend) {
  const std::string_view label = backend_label(backend);
  // 25 or 33 bytes: one SHA-256 block with its length encoding.
  std::array<std::uint8_t, MASTER_KEY_BYTES + 17> input{};
  std::memcpy(input.data(), key.big_endian.data(), MASTER_KEY_BYTES);
  std::memcpy(input.data() + MASTER_KEY_BYTES, label.data(), label.size());

  BackendKey digest{};
  unsigned int digest_size = 0;
  // Only the key and the label are hashed; with the nine-byte aes256gcm label, the buffer's last
  // eight bytes stay zero and unused.
  const int ok = EVP_Digest(input.data(), MASTER_KEY_BYTES + label.size(), digest.data(),
                            &digest_size, EVP_sha256(), nullptr);
  OPENSSL_cleanse(input.data(), input.size());
  if (ok != 1 || digest_size != digest.size()) internal_fault("SHA-256 of the key failed");
  return digest;
}

}  // namespace sealwright
