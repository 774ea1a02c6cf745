// Opens arbitrary text as a token, under both backends and for every purpose the
// minted tokens use. With the key fixed and every nonce used once, nothing the
// fuzzer writes can authenticate except a minted token, and because each segment
// is canonical Base64 a token has exactly one text. So any successful open must be
// of the byte-identical text of a minted token, and must return its plaintext;
// and every minted token must open (or be refused) exactly as its recipe says.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "minted_tokens.h"
#include "codec/utf8.h"

namespace sealwright::fuzz {
namespace {

[[noreturn]] void fail(const char* what, std::string_view token) {
  std::fprintf(stderr, "open_token: %s (token of %zu characters)\n", what, token.size());
  std::abort();
}

bool is_open_error(SealwrightError e) {
  switch (e) {
    case SealwrightError::InvalidToken:
    case SealwrightError::Tampered:
    case SealwrightError::Expired:
    case SealwrightError::PurposeMismatch:
    case SealwrightError::InvalidUtf8:
    case SealwrightError::InvalidBase64:
      return true;
    default:
      return false;
  }
}

// What opening `m` with `backend` for `purpose` at NOW must give; the opener
// settles the nonce length first, then authenticity, purpose, expiry, UTF-8.
std::expected<std::string, SealwrightError> expected_open(const Minted& m, Backend backend,
                                                          const std::string& purpose) {
  if (m.backend != backend) return std::unexpected(SealwrightError::InvalidToken);
  if (purposes()[m.recipe.purpose] != purpose)
    return std::unexpected(SealwrightError::PurposeMismatch);
  if (m.recipe.expires_at && *m.recipe.expires_at <= NOW)
    return std::unexpected(SealwrightError::Expired);
  const auto& p = m.recipe.plaintext;
  if (!is_utf8({reinterpret_cast<const std::uint8_t*>(p.data()), p.size()})) {
    return std::unexpected(SealwrightError::InvalidUtf8);
  }
  return p;
}

const Minted* find_minted(std::string_view token) {
  for (const Minted& m : minted()) {
    if (m.token == token) return &m;
  }
  return nullptr;
}

}  // namespace
}  // namespace sealwright::fuzz

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  sealwright::fuzz::minted();  // minted before the first input, not timed with it
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace sealwright;
  using namespace sealwright::fuzz;
  const std::string_view token(reinterpret_cast<const char*>(data), size);
  const Minted* known = find_minted(token);

  for (Backend backend : BACKENDS) {
    const Sealwright& sw = sealwright_for(backend);
    for (const std::string& purpose : purposes()) {
      const auto opened = sw.decrypt_for_at(token, purpose, NOW);
      if (known != nullptr) {
        if (opened != expected_open(*known, backend, purpose))
          fail("minted token opened wrongly", token);
        continue;
      }
      if (opened) fail("text that was never minted opened", token);
      if (!is_open_error(opened.error())) fail("open refused with a kind it never returns", token);
      if (size > MAX_TOKEN_BYTES && opened.error() != SealwrightError::InvalidToken) {
        fail("oversized text was not refused as an invalid token", token);
      }
    }
  }
  return 0;
}
