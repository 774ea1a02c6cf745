// Tokens minted by tests/vectors/make_tokens.py from hashlib, `cryptography` and
// PyNaCl alone. Sealing and opening here share the codec, the context layout and
// the key derivation, so a fault common to both would still round-trip; only text
// made elsewhere can catch it.
#include <gtest/gtest.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sealwright.h"
#include "test_support.h"
#include "testing/hooks.h"

namespace sealwright {
namespace {

using testing::as_bytes;
using testing::from_hex;
using testing::encrypt_with_nonce;

struct GoldenToken {
  std::string name;
  Backend backend;
  MasterKey key;
  std::vector<std::uint8_t> nonce;
  std::optional<std::uint64_t> expires_at;  // 0 in the file: none
  std::optional<std::string> purpose;       // null in the file: the default
  std::string plaintext;
  std::string token;
};

// The name alone: gtest would otherwise dump every byte of a 16 KiB case.
void PrintTo(const GoldenToken& token, std::ostream* os) { *os << token.name; }

// One flat object per line whose values are unescaped strings, integers or null,
// which is all the generator writes; a value of null is kept as an absent entry.
std::map<std::string, std::optional<std::string>> parse_flat_object(std::string_view line) {
  std::map<std::string, std::optional<std::string>> fields;
  std::size_t at = line.find('"');
  while (at != std::string_view::npos) {
    const std::size_t key_end = line.find('"', at + 1);
    const std::string key(line.substr(at + 1, key_end - at - 1));
    std::size_t value_start = key_end + 2;  // past the closing quote and the colon
    std::size_t value_end;
    if (line[value_start] == '"') {
      ++value_start;
      value_end = line.find('"', value_start);
      fields[key] = std::string(line.substr(value_start, value_end - value_start));
      ++value_end;
    } else {
      value_end = line.find_first_of(",}", value_start);
      const std::string_view raw = line.substr(value_start, value_end - value_start);
      fields[key] = raw == "null" ? std::nullopt : std::optional<std::string>(raw);
    }
    at = line.find('"', value_end);
  }
  return fields;
}

std::vector<GoldenToken> load_golden_tokens() {
  std::vector<GoldenToken> tokens;
  std::ifstream in(SEALWRIGHTS_TEST_DATA "/tokens.jsonl");
  for (std::string line; std::getline(in, line);) {
    if (line.empty()) continue;
    auto fields = parse_flat_object(line);
    GoldenToken t;
    t.name = fields.at("name").value();
    t.backend = fields.at("backend").value() == "xchacha20poly1305" ? Backend::XCHACHA20_POLY1305
                                                                    : Backend::AES256_GCM;
    const auto key = from_hex(fields.at("master_key").value());
    std::copy_n(key.begin(), MASTER_KEY_BYTES, t.key.big_endian.begin());
    t.nonce = from_hex(fields.at("nonce").value());
    const std::string expiry = fields.at("expires_at").value();
    std::uint64_t e = 0;
    std::from_chars(expiry.data(), expiry.data() + expiry.size(), e);
    if (e != 0) t.expires_at = e;
    if (const auto& purpose = fields.at("purpose")) {
      const auto bytes = from_hex(*purpose);
      t.purpose = std::string(bytes.begin(), bytes.end());
    }
    const auto plaintext = from_hex(fields.at("plaintext").value());
    t.plaintext.assign(plaintext.begin(), plaintext.end());
    t.token = fields.at("token").value();
    tokens.push_back(std::move(t));
  }
  return tokens;
}

const std::vector<GoldenToken>& golden_tokens() {
  static const std::vector<GoldenToken> tokens = load_golden_tokens();
  return tokens;
}

// A missing or emptied file would otherwise leave the table below with no cases
// and nothing failing.
TEST(GoldenTokenFile, HoldsTokensOfBothBackends) {
  const auto& tokens = golden_tokens();
  ASSERT_FALSE(tokens.empty()) << "cannot read " SEALWRIGHTS_TEST_DATA "/tokens.jsonl";
  for (Backend backend : {Backend::AES256_GCM, Backend::XCHACHA20_POLY1305}) {
    EXPECT_TRUE(std::ranges::any_of(tokens, [&](const auto& t) { return t.backend == backend; }));
  }
}

class GoldenTokens : public ::testing::TestWithParam<GoldenToken> {
 protected:
  std::string_view expected_purpose() const {
    return GetParam().purpose ? std::string_view(*GetParam().purpose) : DEFAULT_PURPOSE;
  }
};

TEST_P(GoldenTokens, MintsTheExactText) {
  const GoldenToken& g = GetParam();
  const Sealwright sealwright = Sealwright::from_master_key(g.backend, g.key);
  StringOutput out;
  ASSERT_TRUE(encrypt_with_nonce(sealwright, as_bytes(g.plaintext), g.expires_at,
                                 g.purpose ? std::optional<std::string_view>(*g.purpose) : std::nullopt,
                                 g.nonce, out)
                  .has_value());
  EXPECT_EQ(out.text, g.token);
}

TEST_P(GoldenTokens, OpensUntilItsExpiry) {
  const GoldenToken& g = GetParam();
  const Sealwright sealwright = Sealwright::from_master_key(g.backend, g.key);
  const std::uint64_t last_valid = g.expires_at ? *g.expires_at - 1 : UINT64_MAX;
  const auto opened = sealwright.decrypt_for_at(g.token, expected_purpose(), last_valid);
  ASSERT_TRUE(opened.has_value()) << message(opened.error());
  EXPECT_EQ(*opened, g.plaintext);
  if (g.expires_at) {
    EXPECT_EQ(sealwright.decrypt_for_at(g.token, expected_purpose(), *g.expires_at).error(),
              SealwrightError::Expired);
  }
}

INSTANTIATE_TEST_SUITE_P(File, GoldenTokens, ::testing::ValuesIn(golden_tokens()),
                         [](const auto& case_info) { return case_info.param.name; });

}  // namespace
}  // namespace sealwright
