/*
 * Covers how a master key is read and used. parse_decimal_key must accept only a strict unsigned
 * decimal form up to 2^128 - 1. derive_backend_key must match digests computed outside this code.
 * Sealwright::create must choose between a direct key and an environment variable in a fixed
 * order, and it reads the variable only once.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "crypto/key_derivation.h"
#include "master_key.h"
#include "sealwright.h"
#include "test_support.h"
#include "testing/hooks.h"

namespace sealwright {
namespace {

using testing::to_hex;
using testing::backend;
using testing::xchacha_key;

// Builds a 128-bit key whose first eight big-endian bytes are the low bytes of `high`. For
// example, from_halves(1, 0) is 2^64, which is 18446744073709551616.
MasterKey from_halves(std::uint64_t high, std::uint64_t low) {
  MasterKey key = MasterKey::from_u128(low);
  const MasterKey upper = MasterKey::from_u128(high);
  std::copy(upper.big_endian.begin() + 8, upper.big_endian.end(), key.big_endian.begin());
  return key;
}

// An empty `expected` means the text must be rejected.
struct ParseCase {
  const char* text;
  std::optional<MasterKey> expected;
};

class DecimalKeyParser : public ::testing::TestWithParam<ParseCase> {};

TEST_P(DecimalKeyParser, AcceptsExactlyTheStrictForm) {
  const ParseCase& c = GetParam();
  const std::optional<MasterKey> parsed = parse_decimal_key(c.text);
  ASSERT_EQ(parsed.has_value(), c.expected.has_value()) << '"' << c.text << '"';
  if (parsed) {
    EXPECT_EQ(parsed->big_endian, c.expected->big_endian) << c.text;
  }
}

// Kept at namespace scope because ParseCase holds only a `const char*`, and c_str() must stay
// valid for the whole run. These cases show that leading zeros are accepted beyond 39 digits, so
// length alone does not decide overflow.
const std::string FORTY_ZEROS_THEN_7 = std::string(40, '0') + "7";
const std::string MANY_ZEROS_THEN_MAX =
    std::string(100, '0') + "340282366920938463463374607431768211455";

// The cases accept an optional single plus sign and leading zeros, and check both sides of 2^64
// and 2^128. A 40-digit value is refused, as are any minus sign (even on zero), whitespace, a
// trailing newline, separators, hex and non-ASCII bytes.
INSTANTIATE_TEST_SUITE_P(
    Cases, DecimalKeyParser,
    ::testing::Values(
        ParseCase{"42", MasterKey::from_u128(42)}, ParseCase{"+42", MasterKey::from_u128(42)},
        ParseCase{"0042", MasterKey::from_u128(42)}, ParseCase{"0", MasterKey::from_u128(0)},
        ParseCase{"+0", MasterKey::from_u128(0)},
        ParseCase{"18446744073709551615", MasterKey::from_u128(UINT64_MAX)},
        ParseCase{"18446744073709551616", from_halves(1, 0)},
        ParseCase{"340282366920938463463374607431768211455", from_halves(UINT64_MAX, UINT64_MAX)},
        ParseCase{"340282366920938463463374607431768211456", std::nullopt},
        ParseCase{"999999999999999999999999999999999999999", std::nullopt},
        ParseCase{"3402823669209384634633746074317682114550", std::nullopt},
        ParseCase{FORTY_ZEROS_THEN_7.c_str(), MasterKey::from_u128(7)},
        ParseCase{MANY_ZEROS_THEN_MAX.c_str(), from_halves(UINT64_MAX, UINT64_MAX)},
        ParseCase{"", std::nullopt}, ParseCase{"+", std::nullopt}, ParseCase{"-", std::nullopt},
        ParseCase{"-0", std::nullopt}, ParseCase{"-42", std::nullopt},
        ParseCase{"++42", std::nullopt}, ParseCase{"+-42", std::nullopt},
        ParseCase{" 42", std::nullopt}, ParseCase{"42 ", std::nullopt},
        ParseCase{"42\n", std::nullopt}, ParseCase{"4 2", std::nullopt},
        ParseCase{"4_2", std::nullopt}, ParseCase{"42+", std::nullopt},
        ParseCase{"0x2a", std::nullopt}, ParseCase{"\xd9\xa4\xd9\xa2", std::nullopt}));

struct DerivationCase {
  MasterKey key;
  Backend backend;
  // The expected derived key, written as lowercase hex.
  const char* sha256_hex;  // computed independently with hashlib
};

class KeyDerivation : public ::testing::TestWithParam<DerivationCase> {};

TEST_P(KeyDerivation, IsSha256OfBigEndianKeyAndLabel) {
  const DerivationCase& c = GetParam();
  EXPECT_EQ(to_hex(derive_backend_key(c.key, c.backend)), c.sha256_hex);
}

INSTANTIATE_TEST_SUITE_P(
    Vectors, KeyDerivation,
    ::testing::Values(
        DerivationCase{MasterKey::from_u128(0), Backend::AES256_GCM,
                       "e6f9222eb570394fb17c8f49cf100a37163f484e1ed8bd687944096f362d96e7"},
        DerivationCase{MasterKey::from_u128(0), Backend::XCHACHA20_POLY1305,
                       "1704b7b1ef7fa205c33d6ec161a7edcb88bdc499dbfdd025d71c711a2e2fb073"},
        DerivationCase{MasterKey::from_u128(1), Backend::AES256_GCM,
                       "2a857040c5f464b95fab83f3bbf17b521863d99871c75a850aa78f56a5e21168"},
        DerivationCase{MasterKey::from_u128(1), Backend::XCHACHA20_POLY1305,
                       "c3c9571b1a5cbc41f28299ca6ac9d75c2c5092abe2d52614cd2ee4015d37b7b8"},
        DerivationCase{from_halves(UINT64_MAX, UINT64_MAX), Backend::AES256_GCM,
                       "a04cbf535a03ea92cd37c4d3d0fbedb1abd66d10ad50d5f296fb8681dd5697f2"},
        DerivationCase{from_halves(UINT64_MAX, UINT64_MAX), Backend::XCHACHA20_POLY1305,
                       "76d5d078ba8df4a1dfc215f3f63f5703dcebb95823abb93de2eeb84db64b2644"}));

// The environment is process-wide; each test sets and removes its own variable.
class KeySource : public ::testing::Test {
 protected:
  // Setting and unsetting this variable changes the environment of the whole process.
  static constexpr const char* VAR = "SEALWRIGHT_TEST_KEY";
  // Unsets the variable after each test so that no later test inherits its value.
  void TearDown() override { unsetenv(VAR); }
};

// A direct key together with a variable name gives ConflictingKey even when the variable is unset,
// so the conflict is checked before any lookup. With neither source the result is MissingKey. A
// name that is given but unset gives InvalidKeyEnv.
TEST_F(KeySource, ResolvesInTheDocumentedOrder) {
  unsetenv(VAR);
  const MasterKey k = MasterKey::from_u128(5);
  EXPECT_EQ(Sealwright::create(Backend::AES256_GCM, k, VAR).error(), SealwrightError::ConflictingKey)
      << "both sources conflict even when the variable is unset";
  EXPECT_EQ(Sealwright::create(Backend::AES256_GCM, std::nullopt, std::nullopt).error(),
            SealwrightError::MissingKey);
  EXPECT_EQ(Sealwright::create(Backend::AES256_GCM, std::nullopt, VAR).error(),
            SealwrightError::InvalidKeyEnv);

  auto direct = Sealwright::create(Backend::XCHACHA20_POLY1305, k, std::nullopt);
  ASSERT_TRUE(direct.has_value());
  EXPECT_EQ(backend(*direct), Backend::XCHACHA20_POLY1305);
  // The key that backs the object must equal the key derived from the direct key.
  EXPECT_EQ(to_hex({xchacha_key(*direct)->data(), KEY_BYTES}),
            to_hex(derive_backend_key(k, Backend::XCHACHA20_POLY1305)));
}

// "+0005" parses to 5. Changing the variable to 6 after creation must not change the key that is
// already held.
TEST_F(KeySource, ReadsTheVariableOnceAtCreation) {
  setenv(VAR, "+0005", 1);
  auto from_env = Sealwright::create(Backend::XCHACHA20_POLY1305, std::nullopt, VAR);
  ASSERT_TRUE(from_env.has_value());
  setenv(VAR, "6", 1);
  EXPECT_EQ(to_hex({xchacha_key(*from_env)->data(), KEY_BYTES}),
            to_hex(derive_backend_key(MasterKey::from_u128(5), Backend::XCHACHA20_POLY1305)));
}

// A value with a trailing newline or a non-digit byte is refused. A name with an embedded NUL is
// refused even though its prefix names the variable set to "42", and an empty name is refused too.
// The final call shows that "42" itself is usable.
TEST_F(KeySource, RefusesUnusableVariables) {
  setenv(VAR, "42\n", 1);
  EXPECT_EQ(Sealwright::create(Backend::AES256_GCM, std::nullopt, VAR).error(),
            SealwrightError::InvalidKeyEnv);
  setenv(VAR, "\xff", 1);
  EXPECT_EQ(Sealwright::create(Backend::AES256_GCM, std::nullopt, VAR).error(),
            SealwrightError::InvalidKeyEnv);
  setenv(VAR, "42", 1);
  using namespace std::string_view_literals;
  EXPECT_EQ(Sealwright::create(Backend::AES256_GCM, std::nullopt, "SEALWRIGHT_TEST_KEY\0X"sv).error(),
            SealwrightError::InvalidKeyEnv)
      << "a name with a NUL is never looked up";
  EXPECT_EQ(Sealwright::create(Backend::AES256_GCM, std::nullopt, ""sv).error(),
            SealwrightError::InvalidKeyEnv);
  EXPECT_TRUE(Sealwright::create(Backend::AES256_GCM, std::nullopt, VAR).has_value());
}

}  // namespace
}  // namespace sealwright
