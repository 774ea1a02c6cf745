// The token's text and its context bytes, apart from any cipher: what a reader in
// another language has to reproduce byte for byte.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "aad.h"
#include "codec/base64.h"
#include "fault.h"
#include "sealwright.h"
#include "test_support.h"
#include "token.h"

namespace sealwright {
namespace {

using namespace std::string_view_literals;
using testing::as_bytes;
using testing::from_hex;
using testing::to_hex;
using Bytes = std::vector<std::uint8_t>;

// The longest purpose a one-byte length prefix can announce (0xff), used at that limit in the
// context, parse and minted-token cases.
const std::string PURPOSE_255(255, 'p');

// ---------------------------------------------------------------------------
// Context bytes

struct ToBytesCase {
  std::uint64_t expires_at;
  std::string purpose;
  // Expected bytes as hex: version byte 01, the expiry as 16 hex digits (8 bytes, most significant
  // first), one length byte, then the purpose bytes unchanged.
  std::string hex;
};

class ContextToBytes : public ::testing::TestWithParam<ToBytesCase> {};

// Compares the exact serialized bytes, e.g. expiry 258 must appear as 0000000000000102, so byte
// order and prefix width are fixed.
TEST_P(ContextToBytes, WritesVersionBigEndianExpiryAndLengthPrefixedPurpose) {
  const ToBytesCase& c = GetParam();
  EXPECT_EQ(to_hex(aad::Context::to_bytes(c.expires_at, c.purpose).bytes()), c.hex);
}

// Each written context must parse back to the same expiry and purpose, including a purpose with an
// embedded NUL or 255 bytes.
TEST_P(ContextToBytes, ReadsBackWhatItWrote) {
  const ToBytesCase& c = GetParam();
  const aad::ContextBytes written = aad::Context::to_bytes(c.expires_at, c.purpose);
  const auto parsed = aad::Context::from_bytes(written.bytes());
  ASSERT_TRUE(parsed.has_value());
  EXPECT_EQ(parsed->expires_at, c.expires_at);
  EXPECT_EQ(parsed->purpose, c.purpose);
}

// 1700000000 is 0x6553F100, hence 000000006553f100; the NUL case passes an explicit length of 5 so
// the std::string keeps the bytes after the NUL.
INSTANTIATE_TEST_SUITE_P(
    Cases, ContextToBytes,
    ::testing::Values(
        ToBytesCase{0, "session", "01" "0000000000000000" "07" "73657373696f6e"},
        ToBytesCase{258, "a", "01" "0000000000000102" "01" "61"},
        ToBytesCase{0x0102030405060708, "x", "01" "0102030405060708" "01" "78"},
        ToBytesCase{UINT64_MAX, "x", "01" "ffffffffffffffff" "01" "78"},
        ToBytesCase{1, std::string("a\0b.c", 5), "01" "0000000000000001" "05" "6100622e63"},
        ToBytesCase{0, "\xc3\xa9", "01" "0000000000000000" "02" "c3a9"},
        ToBytesCase{1700000000, PURPOSE_255,
                    "01" "000000006553f100" "ff" + to_hex(as_bytes(PURPOSE_255))}));

struct FromBytesCase {
  const char* name;
  std::string hex;
  // An empty optional means the bytes must be refused; otherwise they must parse to exactly this
  // context.
  std::optional<aad::Context> expected;
};

// Lets gtest print the case name instead of dumping the struct bytes.
void PrintTo(const FromBytesCase& c, std::ostream* os) { *os << c.name; }

class ContextFromBytes : public ::testing::TestWithParam<FromBytesCase> {};

TEST_P(ContextFromBytes, AcceptsExactlyOneWellFormedContext) {
  const FromBytesCase& c = GetParam();
  const Bytes bytes = from_hex(c.hex);
  const auto parsed = aad::Context::from_bytes(bytes);
  // Asserted first so that c.expected is only dereferenced below when it holds a value.
  ASSERT_EQ(parsed.has_value(), c.expected.has_value());
  if (parsed) {
    EXPECT_EQ(parsed->expires_at, c.expected->expires_at);
    // The purposes are compared as hex so embedded NULs and non-ASCII bytes show plainly in a
    // failure.
    EXPECT_EQ(to_hex(as_bytes(parsed->purpose)), to_hex(as_bytes(c.expected->purpose)));
  }
}

// The shortest accepted input is 10 bytes: version, 8-byte expiry and a zero length. The length
// byte must match the remaining bytes exactly, only version 01 passes, and the announced purpose
// must be valid UTF-8. In the multibyte cases e282ac is 3 bytes and f09d849e is 4, so 07 covers
// both characters and 06 cuts the last one.
INSTANTIATE_TEST_SUITE_P(
    Cases, ContextFromBytes,
    ::testing::Values(
        FromBytesCase{"empty", "", std::nullopt},
        FromBytesCase{"version_only", "01", std::nullopt},
        FromBytesCase{"nine_bytes", "01" "0000000000000000", std::nullopt},
        FromBytesCase{"ten_bytes_empty_purpose", "01" "0000000000000000" "00", aad::Context{0, ""}},
        FromBytesCase{"empty_purpose_then_a_byte", "01" "0000000000000000" "00" "61", std::nullopt},
        FromBytesCase{"version_0", "00" "0000000000000000" "01" "61", std::nullopt},
        FromBytesCase{"version_2", "02" "0000000000000000" "01" "61", std::nullopt},
        FromBytesCase{"version_255", "ff" "0000000000000000" "01" "61", std::nullopt},
        FromBytesCase{"expiry_258", "01" "0000000000000102" "01" "61", aad::Context{258, "a"}},
        FromBytesCase{"expiry_max", "01" "ffffffffffffffff" "01" "61",
                      aad::Context{UINT64_MAX, "a"}},
        FromBytesCase{"expiry_byte_order", "01" "0102030405060708" "01" "61",
                      aad::Context{0x0102030405060708, "a"}},
        FromBytesCase{"purpose_one_short", "01" "0000000000000000" "03" "6162", std::nullopt},
        FromBytesCase{"purpose_announced_but_absent", "01" "0000000000000000" "ff", std::nullopt},
        FromBytesCase{"purpose_one_over", "01" "0000000000000000" "01" "6162", std::nullopt},
        FromBytesCase{"purpose_byte_ff", "01" "0000000000000000" "01" "ff", std::nullopt},
        FromBytesCase{"purpose_cut_sequence", "01" "0000000000000000" "01" "c3", std::nullopt},
        FromBytesCase{"purpose_surrogate", "01" "0000000000000000" "03" "eda080", std::nullopt},
        FromBytesCase{"purpose_overlong", "01" "0000000000000000" "02" "c0af", std::nullopt},
        // Only the announced bytes are the purpose: a valid purpose followed by a
        // stray byte that would not be UTF-8 is still refused, as trailing data.
        FromBytesCase{"valid_purpose_invalid_tail", "01" "0000000000000000" "01" "61" "ff",
                      std::nullopt},
        FromBytesCase{"purpose_nul_and_dot", "01" "0000000000000000" "03" "002e00",
                      aad::Context{0, std::string("\0.\0", 3)}},
        FromBytesCase{"purpose_cut_inside_a_character",
                      "01" "0000000000000000" "06" "e282acf09d849e",
                      std::nullopt},
        FromBytesCase{"purpose_multibyte_exact", "01" "0000000000000000" "07" "e282acf09d849e",
                      aad::Context{0, "\u20ac\U0001D11E"}},
        FromBytesCase{"purpose_255", "01" "0000000000000000" "ff" + to_hex(as_bytes(PURPOSE_255)),
                      aad::Context{0, PURPOSE_255}}),
    [](const auto& case_info) { return std::string(case_info.param.name); });

// ---------------------------------------------------------------------------
// Token text

struct EncodeCase {
  const char* name;
  const char* nonce;
  const char* context;
  const char* sealed;
  // The expected text for the three segments: nonce, context and sealed bytes, each encoded and
  // joined by dots.
  std::string_view text;  // padded URL-safe Base64, computed with Python's base64
};

void PrintTo(const EncodeCase& c, std::ostream* os) { *os << c.name; }

class TokenEncoding : public ::testing::TestWithParam<EncodeCase> {};

TEST_P(TokenEncoding, JoinsThreePaddedUrlSafeSegments) {
  const EncodeCase& c = GetParam();
  const Bytes nonce = from_hex(c.nonce), context = from_hex(c.context), sealed = from_hex(c.sealed);
  // The buffer is sized by token_length, so the expected text must have that exact length before
  // encoding is tried.
  const std::size_t length = token_length(nonce.size(), context.size(), sealed.size());
  ASSERT_EQ(length, c.text.size());
  // Filled with '?' so any position encode_token leaves unwritten shows up in the comparison.
  std::string text(length, '?');
  encode_token(nonce, context, sealed, text);
  EXPECT_EQ(text, c.text);
}

TEST_P(TokenEncoding, SplitsBackIntoItsSegments) {
  const EncodeCase& c = GetParam();
  const auto segments = split_token(c.text);
  ASSERT_TRUE(segments.has_value());
  // Decodes one segment into a buffer of the upper-bound capacity, then trims it to the reported
  // size; a failed decode yields no bytes.
  const auto decoded = [](std::string_view segment) {
    Bytes out(base64::decoded_capacity(segment.size()));
    const auto size = base64::decode(segment, out.data());
    out.resize(size.value_or(0));
    return to_hex(out);
  };
  EXPECT_EQ(decoded(segments->nonce), c.nonce);
  EXPECT_EQ(decoded(segments->context), c.context);
  EXPECT_EQ(decoded(segments->ciphertext), c.sealed);
}

// In aes_shaped, the 12-byte nonce gives 16 characters with no pad, the 11-byte context gives 16
// characters with one pad, and the 16 bytes of ff give 24 characters ending in two pads. Six bytes
// of fbefbeffffff give "----____", which shows '-' and '_' take the places of '+' and '/'.
INSTANTIATE_TEST_SUITE_P(
    Cases, TokenEncoding,
    ::testing::Values(
        EncodeCase{"aes_shaped", "000102030405060708090a0b", "010000000000000102" "0161",
                   "ffffffffffffffffffffffffffffffff",
                   "AAECAwQFBgcICQoL.AQAAAAAAAAECAWE=._____________________w=="},
        EncodeCase{"url_safe_alphabet_and_double_pad", "fbefbeffffff", "01", "00",
                   "----____.AQ==.AA=="},
        EncodeCase{"all_empty", "", "", "", ".."}),
    [](const auto& case_info) { return std::string(case_info.param.name); });

// With lengths 12, 17 and 21 the segments encode to 16 + 24 + 28 characters, plus 2 dots, for 70.
// Output buffers one short, one long or empty must each raise InternalFault rather than be
// written.
TEST(TokenEncodingBuffer, RefusesAnOutputOfAnyOtherLength) {
  const Bytes nonce(12), context(17), sealed(21);
  ASSERT_EQ(token_length(12, 17, 21), 70u);
  for (std::size_t size : {0u, 69u, 71u}) {
    std::string out(size, '?');
    EXPECT_THROW(encode_token(nonce, context, sealed, out), InternalFault) << size;
  }
}

struct SplitCase {
  std::string_view text;
  // An empty optional means split_token must refuse the text.
  std::optional<std::array<std::string_view, 3>> segments;
};

class TokenSplitting : public ::testing::TestWithParam<SplitCase> {};

// Only the first two dots split, so later dots stay inside the ciphertext segment. Fewer than two
// dots is refused, and empty segments are allowed. The NUL case uses sv literals so the views keep
// their embedded zero bytes.
TEST_P(TokenSplitting, CutsAtTheFirstTwoDots) {
  const SplitCase& c = GetParam();
  const auto segments = split_token(c.text);
  ASSERT_EQ(segments.has_value(), c.segments.has_value()) << c.text;
  if (segments) {
    EXPECT_EQ(segments->nonce, (*c.segments)[0]);
    EXPECT_EQ(segments->context, (*c.segments)[1]);
    EXPECT_EQ(segments->ciphertext, (*c.segments)[2]);
  }
}

using Three = std::array<std::string_view, 3>;

INSTANTIATE_TEST_SUITE_P(
    Cases, TokenSplitting,
    ::testing::Values(SplitCase{"a.b.c", Three{"a", "b", "c"}},
                      SplitCase{"a.b.c.d", Three{"a", "b", "c.d"}},
                      SplitCase{"abc", std::nullopt}, SplitCase{"", std::nullopt},
                      SplitCase{"a.b", std::nullopt}, SplitCase{".", std::nullopt},
                      SplitCase{"ab.", std::nullopt}, SplitCase{"..", Three{"", "", ""}},
                      SplitCase{"...", Three{"", "", "."}}, SplitCase{"a..b", Three{"a", "", "b"}},
                      SplitCase{".b.", Three{"", "b", ""}},
                      SplitCase{"a\0b.c\0.d"sv, Three{"a\0b"sv, "c\0"sv, "d"}}));

struct LengthCase {
  std::size_t nonce, context, sealed, length;
};

class TokenLength : public ::testing::TestWithParam<LengthCase> {};

// Each segment takes 4 characters per started group of 3 bytes, plus two dots. For example, 24,
// 265 and 16400 bytes give 32 + 356 + 21868 + 2 = 22258.
TEST_P(TokenLength, CountsPaddedSegmentsAndTwoDots) {
  const LengthCase& c = GetParam();
  EXPECT_EQ(token_length(c.nonce, c.context, c.sealed), c.length);
}

INSTANTIATE_TEST_SUITE_P(Cases, TokenLength,
                         ::testing::Values(LengthCase{0, 0, 0, 2}, LengthCase{1, 1, 1, 14},
                                           LengthCase{2, 2, 2, 14}, LengthCase{3, 3, 3, 14},
                                           LengthCase{4, 4, 4, 26}, LengthCase{12, 17, 21, 70},
                                           LengthCase{24, 17, 21, 86}, LengthCase{12, 11, 16, 58},
                                           LengthCase{24, 265, 16400, 22258}));

// ---------------------------------------------------------------------------
// The shape of real tokens

struct MintedCase {
  const char* name;
  Backend backend;
  std::size_t plaintext_size;
  // No purpose means encrypt falls back to DEFAULT_PURPOSE, which the context size check below
  // relies on.
  std::optional<std::string_view> purpose;
  // The expected length of the whole token text.
  std::size_t length;
};

void PrintTo(const MintedCase& c, std::ostream* os) { *os << c.name; }

class MintedTokenShape : public ::testing::TestWithParam<MintedCase> {};

TEST_P(MintedTokenShape, HasTheExactLengthAndSegments) {
  const MintedCase& c = GetParam();
  // A fixed master key makes every run mint under the same key; only lengths and shapes are
  // checked, not the random parts.
  const Sealwright sealwright = Sealwright::from_master_key(c.backend, MasterKey::from_u128(9));
  const std::string plaintext(c.plaintext_size, 'x');
  const auto token = sealwright.encrypt(plaintext, std::nullopt, c.purpose);
  ASSERT_TRUE(token.has_value());
  EXPECT_EQ(token->size(), c.length);
  EXPECT_EQ(std::ranges::count(*token, '.'), 2);
  // The cast to unsigned char keeps std::isalnum defined for bytes above 0x7f.
  EXPECT_TRUE(std::ranges::all_of(*token, [](char ch) {
    return std::isalnum(static_cast<unsigned char>(ch)) || ch == '-' || ch == '_' || ch == '=' ||
           ch == '.';
  })) << *token;

  const auto segments = split_token(*token);
  ASSERT_TRUE(segments.has_value());
  // The nonce lengths are multiples of 3, so that segment is never padded.
  EXPECT_EQ(segments->nonce.size(), c.backend == Backend::AES256_GCM ? 16u : 32u);
  EXPECT_EQ(segments->nonce.find('='), std::string_view::npos);
  if (!c.purpose) {
    // 24 characters ending in exactly one pad decode to 17 bytes, the size of the context with the
    // default purpose.
    EXPECT_EQ(segments->context.size(), 24u);
    EXPECT_TRUE(segments->context.ends_with("=") && !segments->context.ends_with("=="));
  }
  Bytes context(base64::decoded_capacity(segments->context.size()));
  const auto context_size = base64::decode(segments->context, context.data());
  ASSERT_TRUE(context_size.has_value());
  // The decoded context is the fixed header plus the purpose bytes, for example 1 byte for purpose
  // "p" and 255 for PURPOSE_255.
  EXPECT_EQ(*context_size, CONTEXT_HEADER_BYTES + c.purpose.value_or(DEFAULT_PURPOSE).size());
  Bytes sealed(base64::decoded_capacity(segments->ciphertext.size()));
  // The sealed segment decodes to the plaintext plus the tag; the optional size returned by decode
  // is compared directly with that count.
  EXPECT_EQ(base64::decode(segments->ciphertext, sealed.data()), c.plaintext_size + TAG_BYTES);
}

// The totals match the TokenLength cases. aes_five_bytes is 12, 17 and 21 bytes, giving 70. The
// XChaCha token for the same input is 16 characters longer because of its longer nonce. Purpose
// "p" with an empty plaintext gives 16 + 16 + 24 + 2 = 58.
INSTANTIATE_TEST_SUITE_P(
    Cases, MintedTokenShape,
    ::testing::Values(
        MintedCase{"aes_five_bytes", Backend::AES256_GCM, 5, std::nullopt, 70},
        MintedCase{"xchacha_five_bytes", Backend::XCHACHA20_POLY1305, 5, std::nullopt, 86},
        MintedCase{"aes_shortest", Backend::AES256_GCM, 0, "p", 58},
        MintedCase{"xchacha_shortest", Backend::XCHACHA20_POLY1305, 0, "p", 74},
        MintedCase{"aes_longest", Backend::AES256_GCM, MAX_PLAINTEXT_BYTES, PURPOSE_255, 22242},
        MintedCase{"xchacha_longest", Backend::XCHACHA20_POLY1305, MAX_PLAINTEXT_BYTES, PURPOSE_255,
                   22258}),
    [](const auto& case_info) { return std::string(case_info.param.name); });

}  // namespace
}  // namespace sealwright
