// Published known-answer vectors through the two AEAD adapters: the GCM paper's
// 256-bit-key cases with 96-bit IVs, and the XChaCha20-Poly1305 example from the
// IETF draft. Each was checked against Python's `cryptography` and PyNaCl before
// it was typed in here. Every vector runs through each engine of its backend
// (OpenSSL and libsodium) and through the size-based choice between them; a
// further table checks the engines against each other at sizes on both sides
// of each crossover.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include "backend.h"
#include "crypto/aead.h"
#include "crypto/aead_engine.h"
#include "crypto/aes_backend.h"
#include "crypto/xchacha_backend.h"
#include "test_support.h"

namespace sealwright {
namespace {

using testing::from_hex;
using testing::to_hex;
using Bytes = std::vector<std::uint8_t>;

struct AeadVector {
  const char* name;
  Backend backend;
  const char* key;
  const char* nonce;
  const char* plaintext;
  const char* aad;
  const char* ciphertext;
  const char* tag;
};

void PrintTo(const AeadVector& v, std::ostream* os) { *os << v.name; }

constexpr const char* GCM_KEY_15 =
    "feffe9928665731c6d6a8f9467308308feffe9928665731c6d6a8f9467308308";
constexpr const char* GCM_PLAINTEXT_15 =
    "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a72"
    "1c3c0c95956809532fcf0e2449a6b525b16aedf5aa0de657ba637b391aafd255";
constexpr const char* GCM_PLAINTEXT_16 =
    "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a72"
    "1c3c0c95956809532fcf0e2449a6b525b16aedf5aa0de657ba637b39";

const AeadVector VECTORS[] = {
    {"gcm_case_13", Backend::AES256_GCM,
     "0000000000000000000000000000000000000000000000000000000000000000", "000000000000000000000000",
     "", "", "", "530f8afbc74536b9a963b4f1c4cb738b"},
    {"gcm_case_14", Backend::AES256_GCM,
     "0000000000000000000000000000000000000000000000000000000000000000", "000000000000000000000000",
     "00000000000000000000000000000000", "", "cea7403d4d606b6e074ec5d3baf39d18",
     "d0d1c8a799996bf0265b98b5d48ab919"},
    {"gcm_case_15", Backend::AES256_GCM, GCM_KEY_15, "cafebabefacedbaddecaf888", GCM_PLAINTEXT_15,
     "",
     "522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa"
     "8cb08e48590dbb3da7b08b1056828838c5f61e6393ba7a0abcc9f662898015ad",
     "b094dac5d93471bdec1a502270e3cc6c"},
    {"gcm_case_16", Backend::AES256_GCM, GCM_KEY_15, "cafebabefacedbaddecaf888", GCM_PLAINTEXT_16,
     "feedfacedeadbeeffeedfacedeadbeefabaddad2",
     "522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa"
     "8cb08e48590dbb3da7b08b1056828838c5f61e6393ba7a0abcc9f662",
     "76fc6ece0f4e1768cddf8853bb2d551b"},
    {"xchacha_draft_a_3_1", Backend::XCHACHA20_POLY1305,
     "808182838485868788898a8b8c8d8e8f909192939495969798999a9b9c9d9e9f",
     "404142434445464748494a4b4c4d4e4f5051525354555657",
     // "Ladies and Gentlemen of the class of '99: If I could offer you only one
     // tip for the future, sunscreen would be it."
     "4c616469657320616e642047656e746c656d656e206f662074686520636c6173"
     "73206f66202739393a204966204920636f756c64206f6666657220796f75206f"
     "6e6c79206f6e652074697020666f7220746865206675747572652c2073756e73"
     "637265656e20776f756c642062652069742e",
     "50515253c0c1c2c3c4c5c6c7",
     "bd6d179d3e83d43b9576579493c0e939572a1700252bfaccbed2902c21396cbb"
     "731c7f1b0b4aa6440bf3a82f4eda7e39ae64c6708c54c216cb96b72e1213b452"
     "2f8c9ba40db5d945b11b69b982c1bb9e3f3fac2bc369488f76b2383565d3fff9"
     "21f9664c97637da9768812f615c68b13b52e",
     "c0875924c1c7987947deafd8780acf49"},
};

// An engine to force, or nothing for the size-based choice the library makes.
using EngineChoice = std::optional<AeadEngine>;

std::string engine_label(EngineChoice engine) {
  return engine ? std::string(engine_name(*engine)) : "by_size";
}

// One keyed adapter of either kind, so every vector runs through the same checks.
class Adapter {
 public:
  Adapter(Backend backend, const Bytes& key, EngineChoice engine = std::nullopt) : engine_(engine) {
    const std::span<const std::uint8_t, KEY_BYTES> k(key.data(), KEY_BYTES);
    if (backend == Backend::AES256_GCM) {
      aes_ = std::make_unique<aes_backend::Key>(k);
    } else {
      xchacha_ = std::make_unique<xchacha_backend::Key>(k);
    }
  }

  // Whether the forced engine runs on this CPU (libsodium's AES needs AES-NI).
  bool runs() const { return !(aes_ && engine_ == AeadEngine::Sodium && !aes_->has_sodium()); }

  // Returns ciphertext followed by tag; the plaintext is read from its own buffer,
  // as the token writer reads the caller's bytes.
  Bytes seal(const Bytes& nonce, const Bytes& aad, const Bytes& plaintext) const {
    Bytes sealed(plaintext.size() + TAG_BYTES);
    const std::span<std::uint8_t, TAG_BYTES> tag(sealed.data() + plaintext.size(), TAG_BYTES);
    if (aes_) {
      const std::span<const std::uint8_t, AES_NONCE_BYTES> n(nonce);
      if (engine_) {
        aes_backend::seal_with(*engine_, *aes_, n, aad, plaintext, sealed.data(), tag);
      } else {
        aes_backend::seal(*aes_, n, aad, plaintext, sealed.data(), tag);
      }
    } else {
      const std::span<const std::uint8_t, XCHACHA_NONCE_BYTES> n(nonce);
      if (engine_) {
        xchacha_backend::seal_with(*engine_, *xchacha_, n, aad, plaintext, sealed.data(), tag);
      } else {
        xchacha_backend::seal(*xchacha_, n, aad, plaintext, sealed.data(), tag);
      }
    }
    return sealed;
  }

  std::expected<void, SealwrightError> decrypt(const Bytes& nonce, const Bytes& sealed,
                                               const Bytes& aad, std::uint8_t* out) const {
    const auto parts = split_tag(sealed);
    if (!parts) return std::unexpected(SealwrightError::Tampered);
    if (aes_) {
      const std::span<const std::uint8_t, AES_NONCE_BYTES> n(nonce);
      return engine_ ? aes_backend::decrypt_with(*engine_, *aes_, n, parts->ciphertext, parts->tag,
                                                 aad, out)
                     : aes_backend::decrypt(*aes_, n, parts->ciphertext, parts->tag, aad, out);
    }
    const std::span<const std::uint8_t, XCHACHA_NONCE_BYTES> n(nonce);
    return engine_ ? xchacha_backend::decrypt_with(*engine_, *xchacha_, n, parts->ciphertext,
                                                   parts->tag, aad, out)
                   : xchacha_backend::decrypt(*xchacha_, n, parts->ciphertext, parts->tag, aad, out);
  }

 private:
  EngineChoice engine_;
  std::unique_ptr<aes_backend::Key> aes_;
  std::unique_ptr<xchacha_backend::Key> xchacha_;
};

// The vector's fields decoded once.
struct Decoded {
  explicit Decoded(const AeadVector& v, EngineChoice engine = std::nullopt)
      : key(from_hex(v.key)),
        nonce(from_hex(v.nonce)),
        plaintext(from_hex(v.plaintext)),
        aad(from_hex(v.aad)),
        sealed(from_hex(std::string(v.ciphertext) + v.tag)),
        adapter(v.backend, key, engine) {}
  Bytes key, nonce, plaintext, aad, sealed;
  Adapter adapter;
};

constexpr EngineChoice ENGINES[] = {std::nullopt, AeadEngine::OpenSsl, AeadEngine::Sodium};

class AeadVectors : public ::testing::TestWithParam<std::tuple<AeadVector, EngineChoice>> {
 protected:
  void SetUp() override {
    if (!Decoded(vector(), engine()).adapter.runs()) GTEST_SKIP() << "engine does not run here";
  }
  const AeadVector& vector() const { return std::get<0>(GetParam()); }
  EngineChoice engine() const { return std::get<1>(GetParam()); }
};

TEST_P(AeadVectors, SealsToTheKnownCiphertextAndTag) {
  const Decoded d(vector(), engine());
  EXPECT_EQ(to_hex(d.adapter.seal(d.nonce, d.aad, d.plaintext)),
            std::string(vector().ciphertext) + vector().tag);
}

TEST_P(AeadVectors, OpensTheKnownCiphertext) {
  const Decoded d(vector(), engine());
  Bytes out(d.plaintext.size() + 1, 0xA5);  // one spare byte to catch a write past the end
  ASSERT_TRUE(d.adapter.decrypt(d.nonce, d.sealed, d.aad, out.data()).has_value());
  EXPECT_EQ(out.back(), 0xA5);
  out.pop_back();
  EXPECT_EQ(to_hex(out), vector().plaintext);
}

// AES contexts are pooled and reused, so a context left mid-way by a refused open
// or switched between directions must still give exact results afterwards.
TEST_P(AeadVectors, AlternatingOperationsOnOneKeyStayExact) {
  const Decoded d(vector(), engine());
  Bytes forged = d.sealed;
  forged.back() ^= 1;
  for (int round = 0; round < 3; ++round) {
    Bytes out(d.plaintext.size());
    EXPECT_EQ(d.adapter.decrypt(d.nonce, forged, d.aad, out.data()).error(),
              SealwrightError::Tampered);
    EXPECT_EQ(d.adapter.seal(d.nonce, d.aad, d.plaintext), d.sealed) << "round " << round;
    ASSERT_TRUE(d.adapter.decrypt(d.nonce, d.sealed, d.aad, out.data()).has_value());
    EXPECT_EQ(out, d.plaintext) << "round " << round;
  }
}

INSTANTIATE_TEST_SUITE_P(Published, AeadVectors,
                         ::testing::Combine(::testing::ValuesIn(VECTORS), ::testing::ValuesIn(ENGINES)),
                         [](const auto& case_info) {
                           return std::string(std::get<0>(case_info.param).name) + "_" +
                                  engine_label(std::get<1>(case_info.param));
                         });

// Each way a sealed message can be altered in transit; a field that is empty in
// the vector is altered by giving it one byte.
enum class Alteration { FlipTag, FlipCiphertext, FlipAad, FlipNonce, DropLastByte, OnlyPartOfTag };

void PrintTo(Alteration a, std::ostream* os) {
  static constexpr const char* names[] = {"FlipTag",   "FlipCiphertext", "FlipAad",
                                          "FlipNonce", "DropLastByte",   "OnlyPartOfTag"};
  *os << names[static_cast<int>(a)];
}

class AlteredAead
    : public ::testing::TestWithParam<std::tuple<AeadVector, Alteration, EngineChoice>> {};

TEST_P(AlteredAead, IsRefusedAndReleasesNoPlaintext) {
  const auto& [vector, alteration, engine] = GetParam();
  Decoded d(vector, engine);
  if (!d.adapter.runs()) GTEST_SKIP() << "engine does not run here";
  const std::size_t body = d.plaintext.size();
  switch (alteration) {
    case Alteration::FlipTag:
      d.sealed.back() ^= 0x80;
      break;
    case Alteration::FlipCiphertext:
      if (body == 0) {
        d.sealed.insert(d.sealed.begin(), 0);
      } else {
        d.sealed[body / 2] ^= 1;
      }
      break;
    case Alteration::FlipAad:
      if (d.aad.empty()) {
        d.aad.push_back(0);
      } else {
        d.aad.front() ^= 1;
      }
      break;
    case Alteration::FlipNonce:
      d.nonce.back() ^= 1;
      break;
    case Alteration::DropLastByte:
      d.sealed.pop_back();
      break;
    case Alteration::OnlyPartOfTag:
      d.sealed.assign(d.sealed.end() - (TAG_BYTES - 1), d.sealed.end());
      break;
  }
  const std::size_t room = d.sealed.size() >= TAG_BYTES ? d.sealed.size() - TAG_BYTES : 0;
  Bytes out(room, 0xA5);
  const auto opened = d.adapter.decrypt(d.nonce, d.sealed, d.aad, out.data());
  ASSERT_FALSE(opened.has_value());
  EXPECT_EQ(opened.error(), SealwrightError::Tampered);

  // An engine that decrypts while it authenticates must wipe what it wrote; one
  // that checks the tag first must not have written at all.
  const bool wiped = std::ranges::all_of(out, [](std::uint8_t b) { return b == 0; });
  const bool untouched = std::ranges::all_of(out, [](std::uint8_t b) { return b == 0xA5; });
  EXPECT_TRUE(wiped || untouched) << to_hex(out);
}

INSTANTIATE_TEST_SUITE_P(
    Published, AlteredAead,
    ::testing::Combine(::testing::ValuesIn(VECTORS),
                       ::testing::Values(Alteration::FlipTag, Alteration::FlipCiphertext,
                                         Alteration::FlipAad, Alteration::FlipNonce,
                                         Alteration::DropLastByte, Alteration::OnlyPartOfTag),
                       ::testing::ValuesIn(ENGINES)),
    [](const auto& case_info) {
      std::ostringstream name;
      name << std::get<0>(case_info.param).name << '_';
      PrintTo(std::get<1>(case_info.param), &name);
      name << '_' << engine_label(std::get<2>(case_info.param));
      return name.str();
    });

// The engines against each other at sizes on both sides of each crossover: each
// engine seals to the same bytes, opens what the other sealed, and refuses a
// forgery; the size-based choice switches exactly at the crossover.
struct CrossoverCase {
  Backend backend;
  std::size_t size;
};

void PrintTo(const CrossoverCase& c, std::ostream* os) {
  *os << (c.backend == Backend::AES256_GCM ? "aes_" : "xchacha_") << c.size;
}

std::vector<CrossoverCase> crossover_cases() {
  std::vector<CrossoverCase> cases;
  for (std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{15}, std::size_t{16},
                           std::size_t{17}, aes_backend::SODIUM_MAX_BYTES - 1,
                           aes_backend::SODIUM_MAX_BYTES, aes_backend::SODIUM_MAX_BYTES + 1,
                           std::size_t{4095}, MAX_PLAINTEXT_BYTES}) {
    cases.push_back({Backend::AES256_GCM, size});
  }
  for (std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{63}, std::size_t{64},
                           std::size_t{65}, xchacha_backend::OPENSSL_MIN_BYTES - 1,
                           xchacha_backend::OPENSSL_MIN_BYTES, xchacha_backend::OPENSSL_MIN_BYTES + 1,
                           std::size_t{4097}, MAX_PLAINTEXT_BYTES}) {
    cases.push_back({Backend::XCHACHA20_POLY1305, size});
  }
  return cases;
}

class EngineCrossover : public ::testing::TestWithParam<CrossoverCase> {};

TEST_P(EngineCrossover, EnginesAgreeAndOpenEachOthersOutput) {
  const auto [backend, size] = GetParam();
  Bytes key(KEY_BYTES), nonce(backend == Backend::AES256_GCM ? AES_NONCE_BYTES : XCHACHA_NONCE_BYTES);
  Bytes plaintext(size), aad = {1, 0, 0, 0, 0, 0, 0, 1, 2, 1, 'x'};
  for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(i * 7 + 3);
  for (std::size_t i = 0; i < nonce.size(); ++i) nonce[i] = static_cast<std::uint8_t>(0xC0 + i);
  for (std::size_t i = 0; i < size; ++i) plaintext[i] = static_cast<std::uint8_t>(i * 13 + size);

  const Adapter by_size(backend, key);
  const Bytes expected = by_size.seal(nonce, aad, plaintext);
  for (AeadEngine engine : ALL_AEAD_ENGINES) {
    const Adapter forced(backend, key, engine);
    if (!forced.runs()) continue;
    SCOPED_TRACE(std::string(engine_name(engine)));
    EXPECT_EQ(forced.seal(nonce, aad, plaintext), expected);
    Bytes out(size + 1, 0xA5);
    ASSERT_TRUE(forced.decrypt(nonce, expected, aad, out.data()).has_value());
    EXPECT_TRUE(std::equal(plaintext.begin(), plaintext.end(), out.begin()));
    EXPECT_EQ(out.back(), 0xA5);
    Bytes forged = expected;
    forged[size / 2] ^= 0x40;
    EXPECT_EQ(forced.decrypt(nonce, forged, aad, out.data()).error_or(SealwrightError::MissingKey),
              SealwrightError::Tampered);
  }
}

TEST(EngineChoice, SwitchesAtTheMeasuredCrossover) {
  EXPECT_EQ(xchacha_backend::engine_for(xchacha_backend::OPENSSL_MIN_BYTES - 1), AeadEngine::Sodium);
  EXPECT_EQ(xchacha_backend::engine_for(xchacha_backend::OPENSSL_MIN_BYTES), AeadEngine::OpenSsl);
  const Bytes key(KEY_BYTES, 9);
  const aes_backend::Key aes(std::span<const std::uint8_t, KEY_BYTES>(key.data(), KEY_BYTES));
  const AeadEngine small = aes.has_sodium() ? AeadEngine::Sodium : AeadEngine::OpenSsl;
  EXPECT_EQ(aes_backend::engine_for(aes, aes_backend::SODIUM_MAX_BYTES), small);
  EXPECT_EQ(aes_backend::engine_for(aes, aes_backend::SODIUM_MAX_BYTES + 1), AeadEngine::OpenSsl);
}

INSTANTIATE_TEST_SUITE_P(BothSides, EngineCrossover, ::testing::ValuesIn(crossover_cases()),
                         [](const auto& case_info) {
                           std::ostringstream name;
                           PrintTo(case_info.param, &name);
                           return name.str();
                         });

}  // namespace
}  // namespace sealwright
