// The OpenSSL side of both adapters' streaming seal. EVP's AEAD interface is the
// same for AES-256-GCM and ChaCha20-Poly1305; only the failure text differs.
#pragma once

#include <openssl/evp.h>

#include <cstdint>
#include <span>

#include "fault.h"
#include "token_limits.h"

namespace sealwright {

inline void evp_seal_update(EVP_CIPHER_CTX* ctx, std::span<const std::uint8_t> plaintext,
                            std::uint8_t* ciphertext, const char* failure) {
  int written = 0;  // sizes stay below 64 KiB, so int holds them
  if (EVP_EncryptUpdate(ctx, ciphertext, &written, plaintext.data(),
                        static_cast<int>(plaintext.size())) != 1) {
    internal_fault(failure);
  }
}

inline void evp_seal_finish(EVP_CIPHER_CTX* ctx, std::span<std::uint8_t, TAG_BYTES> tag,
                            const char* failure) {
  int written = 0;
  // Neither AEAD keeps a partial block back, so the final step writes nothing.
  if (EVP_EncryptFinal_ex(ctx, tag.data(), &written) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_GET_TAG, static_cast<int>(TAG_BYTES), tag.data()) != 1) {
    internal_fault(failure);
  }
}

}  // namespace sealwright
