// Published known-answer vectors through the two AEAD adapters: the GCM paper's
// 256-bit-key cases with 96-bit IVs, and the XChaCha20-Poly1305 example from the
// IETF draft. Each was checked against Python's `cryptography` and PyNaCl before
// it was typed in here.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include "crypto/aead.h"
#include "crypto/aes_backend.h"
#include "backend.h"
#include "test_support.h"
#include "crypto/xchacha_backend.h"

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

// One keyed adapter of either kind, so every vector runs through the same checks.
class Adapter {
 public:
  Adapter(Backend backend, const Bytes& key) {
    const std::span<const std::uint8_t, KEY_BYTES> k(key.data(), KEY_BYTES);
    if (backend == Backend::AES256_GCM) {
      aes_ = std::make_unique<aes_backend::Key>(k);
    } else {
      xchacha_ = std::make_unique<xchacha_backend::Key>(k);
    }
  }

  // Returns ciphertext followed by tag, sealed in place the way the token writer does.
  Bytes seal(const Bytes& nonce, const Bytes& aad, const Bytes& plaintext) const {
    Bytes sealed = plaintext;
    sealed.resize(plaintext.size() + TAG_BYTES);
    const std::span<std::uint8_t> body(sealed.data(), plaintext.size());
    const std::span<std::uint8_t, TAG_BYTES> tag(sealed.data() + plaintext.size(), TAG_BYTES);
    if (aes_) {
      aes_backend::seal(*aes_, std::span<const std::uint8_t, AES_NONCE_BYTES>(nonce), aad, body,
                        tag);
    } else {
      xchacha_backend::seal(*xchacha_, std::span<const std::uint8_t, XCHACHA_NONCE_BYTES>(nonce),
                            aad, body, tag);
    }
    return sealed;
  }

  std::expected<void, SealwrightError> decrypt(const Bytes& nonce, const Bytes& sealed,
                                               const Bytes& aad, std::uint8_t* out) const {
    const auto parts = split_tag(sealed);
    if (!parts) return std::unexpected(SealwrightError::Tampered);
    return aes_ ? aes_backend::decrypt(*aes_, std::span<const std::uint8_t, AES_NONCE_BYTES>(nonce),
                                       parts->ciphertext, parts->tag, aad, out)
                : xchacha_backend::decrypt(
                      *xchacha_, std::span<const std::uint8_t, XCHACHA_NONCE_BYTES>(nonce),
                      parts->ciphertext, parts->tag, aad, out);
  }

 private:
  std::unique_ptr<aes_backend::Key> aes_;
  std::unique_ptr<xchacha_backend::Key> xchacha_;
};

// The vector's fields decoded once.
struct Decoded {
  explicit Decoded(const AeadVector& v)
      : key(from_hex(v.key)),
        nonce(from_hex(v.nonce)),
        plaintext(from_hex(v.plaintext)),
        aad(from_hex(v.aad)),
        sealed(from_hex(std::string(v.ciphertext) + v.tag)),
        adapter(v.backend, key) {}
  Bytes key, nonce, plaintext, aad, sealed;
  Adapter adapter;
};

class AeadVectors : public ::testing::TestWithParam<AeadVector> {};

TEST_P(AeadVectors, SealsToTheKnownCiphertextAndTag) {
  const Decoded d(GetParam());
  EXPECT_EQ(to_hex(d.adapter.seal(d.nonce, d.aad, d.plaintext)),
            std::string(GetParam().ciphertext) + GetParam().tag);
}

TEST_P(AeadVectors, OpensTheKnownCiphertext) {
  const Decoded d(GetParam());
  Bytes out(d.plaintext.size() + 1, 0xA5);  // one spare byte to catch a write past the end
  ASSERT_TRUE(d.adapter.decrypt(d.nonce, d.sealed, d.aad, out.data()).has_value());
  EXPECT_EQ(out.back(), 0xA5);
  out.pop_back();
  EXPECT_EQ(to_hex(out), GetParam().plaintext);
}

// AES contexts are pooled and reused, so a context left mid-way by a refused open
// or switched between directions must still give exact results afterwards.
TEST_P(AeadVectors, AlternatingOperationsOnOneKeyStayExact) {
  const Decoded d(GetParam());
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

INSTANTIATE_TEST_SUITE_P(Published, AeadVectors, ::testing::ValuesIn(VECTORS),
                         [](const auto& case_info) { return std::string(case_info.param.name); });

// Each way a sealed message can be altered in transit; a field that is empty in
// the vector is altered by giving it one byte.
enum class Alteration { FlipTag, FlipCiphertext, FlipAad, FlipNonce, DropLastByte, OnlyPartOfTag };

void PrintTo(Alteration a, std::ostream* os) {
  static constexpr const char* names[] = {"FlipTag",   "FlipCiphertext", "FlipAad",
                                          "FlipNonce", "DropLastByte",   "OnlyPartOfTag"};
  *os << names[static_cast<int>(a)];
}

class AlteredAead : public ::testing::TestWithParam<std::tuple<AeadVector, Alteration>> {};

TEST_P(AlteredAead, IsRefusedAndReleasesNoPlaintext) {
  const auto& [vector, alteration] = GetParam();
  Decoded d(vector);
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

  // GCM has decrypted by the time the tag is compared, so the adapter must wipe;
  // the XChaCha adapter checks the tag first and must not have decrypted at all.
  if (vector.backend == Backend::AES256_GCM) {
    EXPECT_TRUE(std::ranges::all_of(out, [](std::uint8_t b) { return b == 0; })) << to_hex(out);
  } else if (room != 0 && room <= body) {
    EXPECT_FALSE(std::equal(out.begin(), out.end(), d.plaintext.begin())) << "plaintext released";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Published, AlteredAead,
    ::testing::Combine(::testing::ValuesIn(VECTORS),
                       ::testing::Values(Alteration::FlipTag, Alteration::FlipCiphertext,
                                         Alteration::FlipAad, Alteration::FlipNonce,
                                         Alteration::DropLastByte, Alteration::OnlyPartOfTag)),
    [](const auto& case_info) {
      std::ostringstream name;
      name << std::get<0>(case_info.param).name << '_';
      PrintTo(std::get<1>(case_info.param), &name);
      return name.str();
    });

}  // namespace
}  // namespace sealwright
