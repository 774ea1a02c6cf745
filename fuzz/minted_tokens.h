// The tokens the open-token target can ever see open: minted once, under one fixed
// key, each with its own nonce. Shared with the seed generator, which writes the
// same tokens out as the target's starting corpus.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "sealwright.h"
#include "testing/hooks.h"

namespace sealwright::fuzz {

using testing::nonce_size;
using testing::seal_unchecked;

inline constexpr std::uint64_t NOW = 1'700'000'000;
inline constexpr Backend BACKENDS[] = {Backend::AES256_GCM, Backend::XCHACHA20_POLY1305};

// Every purpose a minted token carries; the target opens each input for all of them.
inline const std::vector<std::string>& purposes() {
  static const std::vector<std::string> all = {std::string(DEFAULT_PURPOSE), "login",
                                               "reset \xe2\x82\xac",
                                               std::string(MAX_PURPOSE_BYTES, 'p')};
  return all;
}

struct Recipe {
  std::string plaintext;  // not always UTF-8: the opener must refuse those after authenticating
  std::optional<std::uint64_t> expires_at;
  std::size_t purpose;  // index into purposes()
};

struct Minted {
  Backend backend;
  Recipe recipe;
  std::string token;
};

inline const std::vector<Recipe>& recipes() {
  static const std::vector<Recipe> all = [] {
    std::string long_text;
    for (int i = 0; long_text.size() < 1000; ++i) long_text += "line " + std::to_string(i) + "\n";
    return std::vector<Recipe>{
        {"", std::nullopt, 0},
        {"a", std::nullopt, 0},
        {"ab", NOW + 1, 1},  // the last second it still opens
        {"abc", NOW, 1},     // expired: open needs now < expires_at
        {"h\xc3\xa9llo w\xc3\xb6rld", UINT64_MAX, 2},
        {"\xff\xfe not UTF-8", std::nullopt, 0},
        {"\xe2\x82", NOW + 3600, 3},  // UTF-8 cut short
        {long_text, std::nullopt, 3},
        {std::string(MAX_PLAINTEXT_BYTES, 'z'), std::nullopt, 0},
    };
  }();
  return all;
}

// Distinct for every recipe (each backend has its own derived key): a repeated GCM
// nonce would let an attacker forge, and "only minted tokens open" would not hold.
inline std::vector<std::uint8_t> nonce_for(const Sealwright& sw, std::size_t index) {
  std::vector<std::uint8_t> nonce(nonce_size(sw));
  for (std::size_t i = 0; i < nonce.size(); ++i) {
    nonce[i] = static_cast<std::uint8_t>(index * 31 + i * 7 + nonce_size(sw));
  }
  return nonce;
}

inline const Sealwright& sealwright_for(Backend backend) {
  static const Sealwright aes =
      Sealwright::from_master_key(Backend::AES256_GCM, MasterKey::from_u128(0x5eed'f022));
  static const Sealwright xchacha =
      Sealwright::from_master_key(Backend::XCHACHA20_POLY1305, MasterKey::from_u128(0x5eed'f022));
  return backend == Backend::AES256_GCM ? aes : xchacha;
}

inline const std::vector<Minted>& minted() {
  static const std::vector<Minted> all = [] {
    std::vector<Minted> out;
    for (Backend backend : BACKENDS) {
      const Sealwright& sw = sealwright_for(backend);
      for (std::size_t i = 0; i < recipes().size(); ++i) {
        const Recipe& r = recipes()[i];
        StringOutput token;
        const std::span<const std::uint8_t> bytes(
            reinterpret_cast<const std::uint8_t*>(r.plaintext.data()), r.plaintext.size());
        // Unchecked, because some plaintexts are not UTF-8 on purpose.
        seal_unchecked(sw, bytes, r.expires_at.value_or(0), purposes()[r.purpose], nonce_for(sw, i),
                       token);
        out.push_back({backend, r, std::move(token.text)});
      }
    }
    return out;
  }();
  return all;
}

}  // namespace sealwright::fuzz
