// Sealing and opening through the Sealwright object: every refusal with the kind
// it must carry, the order in which the checks fire when several apply, and the
// boundaries of each limit.
#include <gtest/gtest.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <format>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "aad.h"
#include "codec/base64.h"
#include "sealwright.h"
#include "test_support.h"
#include "testing/hooks.h"
#include "token.h"

namespace sealwright {
namespace {

using namespace std::string_literals;
using namespace std::string_view_literals;
using testing::as_bytes;
using testing::b64;
using testing::from_hex;
using testing::to_hex;
using testing::unb64;
using testing::aes_key;
using testing::encrypt_with_nonce;
using testing::nonce_size;
using testing::xchacha_key;
using Bytes = std::vector<std::uint8_t>;

// Every parameterized suite below crosses its cases with both entries, so each case runs once per
// backend.
constexpr Backend BACKENDS[] = {Backend::AES256_GCM, Backend::XCHACHA20_POLY1305};
// A fixed clock passed to decrypt_for_at, so no result here depends on the real time.
constexpr std::uint64_t NOW = 1'700'000'000;
constexpr std::uint64_t LATER = NOW + 3600;  // an expiry still ahead at NOW
// The default plaintext of Minter::seal; OpenRefusal looks for its prefix "attack at" in the
// output to catch released plaintext, and one case seals "attack at dusk" to share that prefix.
const std::string SECRET = "attack at dawn";

// Gives the backend part of generated test names; anything but AES maps to "xchacha".
std::string backend_name(Backend backend) {
  return backend == Backend::AES256_GCM ? "aes" : "xchacha";
}

// Used to make tokens under the backend the object was not keyed for, whose nonce length the
// object then refuses.
Backend other(Backend backend) {
  return backend == Backend::AES256_GCM ? Backend::XCHACHA20_POLY1305 : Backend::AES256_GCM;
}

// The token with segment `index` (0 nonce, 1 context, 2 the rest) replaced.
std::string with_segment(std::string_view token, int index, std::string_view text) {
  // On a failed split the function returns a marker string with no dots, which will not open as a
  // token.
  const auto s = split_token(token);
  if (!s) return "split failed";
  // Only the chosen part is replaced and nothing is re-encoded, so `text` must already be the
  // Base64 the test wants (or deliberately not Base64).
  std::string_view parts[3] = {s->nonce, s->context, s->ciphertext};
  parts[index] = text;
  return std::string(parts[0]) + "." + std::string(parts[1]) + "." + std::string(parts[2]);
}

// Returns the segment's Base64 text, not its bytes; callers that need bytes pass it through unb64.
std::string segment(std::string_view token, int index) {
  const auto s = split_token(token);
  if (!s) return "split failed";
  return std::string(index == 0 ? s->nonce : index == 1 ? s->context : s->ciphertext);
}

// Context bytes laid out by hand, so a forged context can break any rule.
Bytes context_bytes(std::uint8_t version, std::uint64_t expires_at, std::uint8_t purpose_length,
                    std::string_view purpose) {
  // Layout: one version byte, the expiry as 16 hex digits (most significant byte first), one
  // length byte, then the purpose. Example: version 1, expiry 258, length 7, "session" gives 01
  // 0000000000000102 07 then the seven purpose bytes. The length byte is separate so a test can
  // make it disagree with the purpose.
  return from_hex(std::format("{:02x}{:016x}{:02x}", version, expires_at, purpose_length) +
                  to_hex(as_bytes(purpose)));
}

// The context the sealer itself writes; an absent expiry is written as 0. The length cast wraps
// above 255, so callers pass purposes of at most 255 bytes.
Bytes valid_context(std::uint64_t expires_at, std::string_view purpose) {
  return context_bytes(1, expires_at, static_cast<std::uint8_t>(purpose.size()), purpose);
}

// One keyed object and the ways the tests make tokens with it.
struct Minter {
  // Tests tell keys apart only by this integer, e.g. 7 for the usual key and 8 for the wrong_key
  // case.
  Minter(Backend b, std::uint64_t key)
      : backend(b), sw(Sealwright::from_master_key(b, MasterKey::from_u128(key))) {}

  // A refused seal records a non-fatal failure and returns an empty string, so the test carries on
  // with text that will not open.
  std::string seal(std::string_view plaintext = SECRET,
                   std::optional<std::uint64_t> expires_at = std::nullopt,
                   std::optional<std::string_view> purpose = std::nullopt) const {
    auto token = sw.encrypt(plaintext, expires_at, purpose);
    if (!token) {
      ADD_FAILURE() << "seal refused: " << message(token.error().kind);
      return {};
    }
    return *token;
  }

  // An authentic token for any context bytes and plaintext: sealed by the backend
  // adapters directly, past the checks that keep such tokens from being minted.
  std::string forge(const Bytes& context, std::string_view plaintext = SECRET) const {
    // The nonce is 0xA0, 0xA1, ... — the same pattern ChunkedTokenEqualsTheOneWrittenWhole passes
    // to encrypt_with_nonce, so the two tokens can be compared byte for byte.
    Bytes nonce(nonce_size(sw));
    for (std::size_t i = 0; i < nonce.size(); ++i) nonce[i] = static_cast<std::uint8_t>(0xA0 + i);
    // The buffer holds the plaintext followed by TAG_BYTES of room; `body` covers the plaintext
    // and is encrypted in place, and `tag` covers the room after it.
    Bytes sealed(plaintext.begin(), plaintext.end());
    sealed.resize(plaintext.size() + TAG_BYTES);
    const std::span<std::uint8_t> body(sealed.data(), plaintext.size());
    const std::span<std::uint8_t, TAG_BYTES> tag(sealed.data() + plaintext.size(), TAG_BYTES);
    if (backend == Backend::AES256_GCM) {
      aes_backend::seal(*aes_key(sw), std::span<const std::uint8_t, AES_NONCE_BYTES>(nonce),
                        context, body, body.data(), tag);
    } else {
      xchacha_backend::seal(*xchacha_key(sw),
                            std::span<const std::uint8_t, XCHACHA_NONCE_BYTES>(nonce), context,
                            body, body.data(), tag);
    }
    // The output is sized up front by token_length and then filled by encode_token.
    std::string text(token_length(nonce.size(), context.size(), sealed.size()), '\0');
    encode_token(nonce, context, sealed, text);
    return text;
  }

  // A nonce segment of all 'A' characters, n / 3 * 4 of them for a nonce of n bytes;
  // TokenLengthLimit builds its text around it.
  std::string nonce_text() const { return std::string(nonce_size(sw) / 3 * 4, 'A'); }

  Backend backend;
  Sealwright sw;
};

// ---------------------------------------------------------------------------
// Sealing refusals

enum class SealEntry { Text, Span, WithNonce };

// Name fragment for generated test names; any entry other than Text and Span maps to "with_nonce".
std::string entry_name(SealEntry entry) {
  return entry == SealEntry::Text ? "text" : entry == SealEntry::Span ? "span" : "with_nonce";
}

// One refused seal: the inputs that provoke it and the error every entry point must report for
// them.
struct SealFailure {
  const char* name;
  std::size_t plaintext_size;
  std::optional<std::uint64_t> expires_at;
  std::optional<std::string> purpose;
  SealwrightError expected;
};

// Makes gtest print a case by its name rather than dump its fields, among them sizes above the
// plaintext limit.
void PrintTo(const SealFailure& c, std::ostream* os) { *os << c.name; }

// 255 bytes is the longest purpose that seals (SEAL_EDGES); 256 is the shortest refused.
const std::string PURPOSE_255(255, 'p');
const std::string PURPOSE_256(256, 'p');
std::string repeat(std::string_view unit, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += unit;
  return out;
}
// The limit counts bytes, not characters: 128 two-byte characters make 256 bytes and are refused.
const std::string PURPOSE_128_TWO_BYTE = repeat("\xc3\xa9", 128);     // 256 bytes
// 127 two-byte characters plus one ASCII byte make 255 bytes, which still seal though the string
// is 128 characters long.
const std::string PURPOSE_255_MIXED = repeat("\xc3\xa9", 127) + "a";  // 255 bytes

// Cases with several faults pin the order of checks: plaintext length, then zero expiry, then
// empty purpose, then purpose length. E.g. zero_expiry_before_long_purpose must say ZeroExpiry
// although its purpose is also too long. An empty plaintext is not itself refused, and a
// 70000-byte purpose is refused rather than cut to fit the length byte.
const SealFailure SEAL_FAILURES[] = {
    {"plaintext_over_limit", MAX_PLAINTEXT_BYTES + 1, std::nullopt, std::nullopt,
     SealwrightError::PlaintextTooLong},
    {"plaintext_over_limit_before_all_else", MAX_PLAINTEXT_BYTES + 1, 0, "",
     SealwrightError::PlaintextTooLong},
    {"plaintext_over_limit_before_long_purpose", MAX_PLAINTEXT_BYTES + 1, LATER, PURPOSE_256,
     SealwrightError::PlaintextTooLong},
    {"zero_expiry", 5, 0, std::nullopt, SealwrightError::ZeroExpiry},
    {"zero_expiry_before_empty_purpose", 5, 0, "", SealwrightError::ZeroExpiry},
    {"zero_expiry_before_long_purpose", 5, 0, PURPOSE_256, SealwrightError::ZeroExpiry},
    {"empty_purpose", 5, std::nullopt, "", SealwrightError::EmptyPurpose},
    {"empty_purpose_empty_plaintext", 0, LATER, "", SealwrightError::EmptyPurpose},
    {"purpose_256_bytes", 5, std::nullopt, PURPOSE_256, SealwrightError::PurposeTooLong},
    {"purpose_128_two_byte_chars", 5, std::nullopt, PURPOSE_128_TWO_BYTE,
     SealwrightError::PurposeTooLong},
    {"purpose_far_too_long", 0, LATER, std::string(70000, 'p'), SealwrightError::PurposeTooLong},
};

// 2 backends × 11 failures × 3 entry points make 66 cases.
class SealRefusal : public ::testing::TestWithParam<std::tuple<Backend, SealFailure, SealEntry>> {};

TEST_P(SealRefusal, ReportsTheFirstFailedCheckAndWritesNothing) {
  const auto& [backend, c, entry] = GetParam();
  const Sealwright sw = Sealwright::from_master_key(backend, MasterKey::from_u128(7));
  const std::string plaintext(c.plaintext_size, 'x');
  const std::optional<std::string_view> purpose =
      c.purpose ? std::optional<std::string_view>(*c.purpose) : std::nullopt;
  // Preset text, so any write by a refused call shows up in the final check.
  StringOutput out;
  out.text = "untouched";
  // The three entry points return different types; each is reduced to success or its SealError so
  // one check covers them all.
  std::expected<void, SealError> result;
  switch (entry) {
    case SealEntry::Text: {
      const auto token = sw.encrypt(plaintext, c.expires_at, purpose);
      result = token ? std::expected<void, SealError>{} : std::unexpected(token.error());
      break;
    }
    case SealEntry::Span:
      result = sw.encrypt(as_bytes(plaintext), c.expires_at, purpose, out);
      break;
    case SealEntry::WithNonce: {
      // A fixed nonce keeps this path independent of the random source, so the refusal comes from
      // the input checks alone.
      const Bytes nonce(nonce_size(sw), 0x11);
      result = encrypt_with_nonce(sw, as_bytes(plaintext), c.expires_at, purpose, nonce, out);
      break;
    }
  }
  ASSERT_FALSE(result.has_value());
  // The comparison goes by the error's kind; the kind's message is printed on failure.
  EXPECT_EQ(result.error(), c.expected) << message(result.error().kind);
  EXPECT_EQ(out.text, "untouched");
}

INSTANTIATE_TEST_SUITE_P(
    Table, SealRefusal,
    ::testing::Combine(::testing::ValuesIn(BACKENDS), ::testing::ValuesIn(SEAL_FAILURES),
                       ::testing::Values(SealEntry::Text, SealEntry::Span, SealEntry::WithNonce)),
    [](const auto& case_info) {
      return backend_name(std::get<0>(case_info.param)) + "_" + std::get<1>(case_info.param).name +
             "_" + entry_name(std::get<2>(case_info.param));
    });

// A plaintext that is not UTF-8 would seal into a token that authenticates and
// then never opens, so sealing refuses it first, whatever else is wrong, and says
// where the first ill-formed sequence is.
struct Utf8Refusal {
  // valid_up_to is the byte offset of the first ill-formed sequence; error_length is its length,
  // or Utf8Check::INCOMPLETE when the input ends inside a sequence.
  const char* name;
  std::string plaintext;
  std::size_t valid_up_to;
  std::uint8_t error_length;
};

void PrintTo(const Utf8Refusal& c, std::ostream* os) { *os << c.name; }

// "three_of_four" reports 3, not INCOMPLETE, because a byte follows the cut sequence. The last
// case is one byte over the size limit, yet it must report InvalidUtf8 at MAX_PLAINTEXT_BYTES, so
// the UTF-8 check runs before the length check.
const Utf8Refusal UTF8_REFUSALS[] = {
    {"lone_ff", "\xff", 0, 1},
    {"truncated_euro_after_ascii", "ab\xe2\x82", 2, Utf8Check::INCOMPLETE},
    {"surrogate", "\xed\xa0\x80", 0, 1},
    {"three_of_four", "\xf0\x9f\x98(", 0, 3},
    {"over_the_size_limit_too", std::string(MAX_PLAINTEXT_BYTES, 'x') + "\xc3", MAX_PLAINTEXT_BYTES,
     Utf8Check::INCOMPLETE},
};

// Runs each UTF-8 case under both backends.
class SealUtf8Refusal : public ::testing::TestWithParam<std::tuple<Backend, Utf8Refusal>> {};

TEST_P(SealUtf8Refusal, ComesFirstWithThePosition) {
  const auto& [backend, c] = GetParam();
  const Sealwright sw = Sealwright::from_master_key(backend, MasterKey::from_u128(7));
  StringOutput out;
  out.text = "untouched";
  // Zero expiry and an empty purpose would each be refused too, but later.
  const auto span_result = sw.encrypt(as_bytes(c.plaintext), 0, ""sv, out);
  const auto text_result = sw.encrypt(c.plaintext, std::nullopt, std::nullopt);
  // Each error is checked for both its kind and its position.
  for (const SealError& error : {span_result.error(), text_result.error()}) {
    EXPECT_EQ(error, SealwrightError::InvalidUtf8);
    EXPECT_EQ(error.utf8.valid_up_to, c.valid_up_to);
    EXPECT_EQ(error.utf8.error_length, c.error_length);
  }
  EXPECT_EQ(out.text, "untouched");
}

INSTANTIATE_TEST_SUITE_P(Table, SealUtf8Refusal,
                         ::testing::Combine(::testing::ValuesIn(BACKENDS),
                                            ::testing::ValuesIn(UTF8_REFUSALS)),
                         [](const auto& case_info) {
                           return backend_name(std::get<0>(case_info.param)) + "_" +
                                  std::get<1>(case_info.param).name;
                         });

// ---------------------------------------------------------------------------
// Sealing at the edges of what is allowed

struct SealEdge {
  // An input at the edge of an allowed range, which must seal and then open.
  const char* name;
  std::string plaintext;
  std::optional<std::uint64_t> expires_at;
  std::optional<std::string> purpose;
};

void PrintTo(const SealEdge& c, std::ostream* os) { *os << c.name; }

// Expiry 258 is 0x102, so it sets bits in the two lowest bytes and shows their order in the
// context. The `s` suffix keeps embedded NULs in the strings, and the dots in purposes and
// plaintexts sit inside Base64 text, where they cannot split the token.
const SealEdge SEAL_EDGES[] = {
    {"empty_plaintext", "", std::nullopt, std::nullopt},
    {"longest_plaintext", std::string(MAX_PLAINTEXT_BYTES, 'x'), std::nullopt, std::nullopt},
    {"multibyte_plaintext", "gr\xc3\xbc\xc3\x9f \xe2\x82\xac \xf0\x9f\x94\x91", std::nullopt,
     std::nullopt},
    {"nul_and_dot_in_plaintext", "a.b\0c.."s, std::nullopt, std::nullopt},
    {"one_byte_purpose", SECRET, std::nullopt, "p"},
    {"longest_purpose", SECRET, std::nullopt, PURPOSE_255},
    {"longest_purpose_mixed_widths", SECRET, std::nullopt, PURPOSE_255_MIXED},
    {"nul_and_dot_in_purpose", SECRET, std::nullopt, "x.\0y."s},
    {"explicit_default_purpose", SECRET, std::nullopt, "session"},
    {"expires_at_1", SECRET, 1, std::nullopt},
    {"expires_at_258", SECRET, 258, std::nullopt},
    {"expires_at_max", SECRET, UINT64_MAX, std::nullopt},
};

// Runs each edge case under both backends.
class SealEdges : public ::testing::TestWithParam<std::tuple<Backend, SealEdge>> {};

TEST_P(SealEdges, SealsTheContextVerbatimAndOpensBeforeExpiry) {
  const auto& [backend, c] = GetParam();
  const Minter m(backend, 7);
  // An absent purpose seals as DEFAULT_PURPOSE, so the expected context and the open both use it.
  const std::string_view purpose = c.purpose ? std::string_view(*c.purpose) : DEFAULT_PURPOSE;
  const std::string token = m.seal(c.plaintext, c.expires_at, c.purpose);

  // The decoded context must equal the hand-built one, with an absent expiry written as 0.
  EXPECT_EQ(to_hex(unb64(segment(token, 1))),
            to_hex(valid_context(c.expires_at.value_or(0), purpose)));
  // The third segment is exactly the plaintext plus the tag: no padding and no length prefix.
  EXPECT_EQ(unb64(segment(token, 2)).size(), c.plaintext.size() + TAG_BYTES);

  // Opens at the last second before expiry (e.g. 0 for expiry 1), or at the largest time when
  // there is none, which shows that 0 never expires.
  const std::uint64_t now = c.expires_at ? *c.expires_at - 1 : UINT64_MAX;
  const auto opened = m.sw.decrypt_for_at(token, purpose, now);
  ASSERT_TRUE(opened.has_value()) << message(opened.error());
  EXPECT_EQ(*opened, c.plaintext);
}

INSTANTIATE_TEST_SUITE_P(Table, SealEdges,
                         ::testing::Combine(::testing::ValuesIn(BACKENDS),
                                            ::testing::ValuesIn(SEAL_EDGES)),
                         [](const auto& case_info) {
                           return backend_name(std::get<0>(case_info.param)) + "_" +
                                  std::get<1>(case_info.param).name;
                         });

// Fixture for tests that need only a backend, with a Minter keyed by 7.
class PerBackend : public ::testing::TestWithParam<Backend> {
 protected:
  const Minter m{GetParam(), 7};
};

INSTANTIATE_TEST_SUITE_P(Backends, PerBackend, ::testing::ValuesIn(BACKENDS),
                         [](const auto& case_info) { return backend_name(case_info.param); });

// The same inputs sealed with and without the explicit default purpose must give the same context.
TEST_P(PerBackend, AbsentPurposeIsTheDefaultOnBothSides) {
  const std::string implicit = m.seal(SECRET, LATER, std::nullopt);
  const std::string explicit_ = m.seal(SECRET, LATER, "session");
  EXPECT_EQ(segment(implicit, 1), segment(explicit_, 1));
  for (const std::string& token : {implicit, explicit_}) {
    EXPECT_EQ(m.sw.decrypt_for_at(token, DEFAULT_PURPOSE, NOW), SECRET);
  }
}

// Equal inputs must still give different nonces and hence different ciphertexts, while both tokens
// open.
TEST_P(PerBackend, EachSealDrawsAFreshNonce) {
  const std::string first = m.seal(), second = m.seal();
  EXPECT_NE(segment(first, 0), segment(second, 0));
  EXPECT_NE(segment(first, 2), segment(second, 2));
  EXPECT_EQ(m.sw.decrypt_for_at(first, DEFAULT_PURPOSE, NOW), SECRET);
  EXPECT_EQ(m.sw.decrypt_for_at(second, DEFAULT_PURPOSE, NOW), SECRET);
}

// The overloads writing through an OutputBuffer must give what the string ones give.
TEST_P(PerBackend, RoundTripsEverySizeThroughBothInterfaces) {
  // Sizes sit on both sides of multiples of 16 and include the empty plaintext.
  for (std::size_t size : {0u, 1u, 2u, 3u, 4u, 15u, 16u, 17u, 255u, 1000u, 4096u, 16383u, 16384u}) {
    std::string plaintext(size, '\0');
    // 0x20 + i*7 % 95 stays in 0x20..0x7E, printable ASCII, so every plaintext is valid UTF-8.
    for (std::size_t i = 0; i < size; ++i) plaintext[i] = static_cast<char>(0x20 + i * 7 % 95);
    StringOutput sealed;
    ASSERT_TRUE(m.sw.encrypt(as_bytes(plaintext), LATER, "round trip"sv, sealed).has_value())
        << size;
    StringOutput opened;
    ASSERT_TRUE(m.sw.decrypt_for_at(sealed.text, "round trip", NOW, opened).has_value()) << size;
    EXPECT_EQ(opened.text, plaintext) << size;
    // The string overload must agree with the buffer overload for the same size.
    EXPECT_EQ(m.sw.decrypt_for_at(m.seal(plaintext, LATER, "round trip"), "round trip", NOW),
              plaintext)
        << size;
  }
}

// The token writer encrypts and encodes a few KiB at a time; around each chunk
// boundary and each engine crossover its token must be exactly the one written
// from the whole ciphertext at once, and open to the plaintext.
TEST_P(PerBackend, ChunkedTokenEqualsTheOneWrittenWhole) {
  // The context encrypt_with_nonce writes for LATER and "chunks", needed by forge to build the
  // reference token.
  const Bytes context = valid_context(LATER, "chunks");
  for (std::size_t size : {0u, 255u, 256u, 257u, 1535u, 1536u, 3071u, 3072u, 3073u, 6143u, 6144u,
                           6145u, 9217u, 12287u, 12288u, 12289u, 16384u}) {
    std::string plaintext(size, '\0');
    // 0x21 + i*11 % 90 stays in 0x21..0x7A, so the plaintext is valid UTF-8 and spread over many
    // byte values.
    for (std::size_t i = 0; i < size; ++i) plaintext[i] = static_cast<char>(0x21 + i * 11 % 90);
    Bytes nonce(nonce_size(m.sw));
    // Same nonce pattern as forge, so the one-shot reference and the chunked writer seal identical
    // inputs.
    for (std::size_t i = 0; i < nonce.size(); ++i) nonce[i] = static_cast<std::uint8_t>(0xA0 + i);
    StringOutput chunked;
    ASSERT_TRUE(encrypt_with_nonce(m.sw, as_bytes(plaintext), LATER, "chunks"sv, nonce, chunked)
                    .has_value())
        << size;
    // Byte-for-byte equality with the token written whole in one call.
    EXPECT_EQ(chunked.text, m.forge(context, plaintext)) << size;
    EXPECT_EQ(m.sw.decrypt_for_at(chunked.text, "chunks", NOW), plaintext) << size;
  }
}

TEST_P(PerBackend, AnEmptyPurposeTokenOpensOnlyForTheEmptyPurpose) {
  // Such a token cannot be minted, but an authentic one must still follow the rule.
  const std::string token = m.forge(valid_context(0, ""));
  // The empty purpose is matched exactly: it opens for "" and for nothing else, in both
  // directions.
  EXPECT_EQ(m.sw.decrypt_for_at(token, "", NOW), SECRET);
  EXPECT_EQ(m.sw.decrypt_for_at(token, DEFAULT_PURPOSE, NOW).error(),
            SealwrightError::PurposeMismatch);
  EXPECT_EQ(m.sw.decrypt_for_at(m.seal(), "", NOW).error(), SealwrightError::PurposeMismatch);
}

// The forging helper itself: given a context the sealer would write, its token
// must open, so the refusals of forged tokens below come from their contexts.
TEST_P(PerBackend, ForgedTokenWithAValidContextOpens) {
  // Without this check a broken forge could make every refusal of a forged token pass for the
  // wrong reason.
  const std::string forged = m.forge(valid_context(LATER, "session"));
  EXPECT_EQ(m.sw.decrypt_for_at(forged, DEFAULT_PURPOSE, NOW), SECRET);
}

// Every bit of nonce, context, ciphertext and tag is covered by the tag.
TEST_P(PerBackend, EveryAlteredBitIsTampered) {
  // The token to alter; its three segments are decoded once and re-encoded after each flip.
  const std::string token = m.seal(SECRET, LATER);
  Bytes parts[3] = {unb64(segment(token, 0)), unb64(segment(token, 1)), unb64(segment(token, 2))};
  for (int part = 0; part < 3; ++part) {
    for (std::size_t byte = 0; byte < parts[part].size(); ++byte) {
      for (int bit = 0; bit < 8; ++bit) {
        parts[part][byte] ^= static_cast<std::uint8_t>(1 << bit);
        // Re-encoding keeps the text valid Base64 of the right segment sizes, so each altered
        // token reaches authentication instead of being refused earlier.
        std::string altered(token_length(parts[0].size(), parts[1].size(), parts[2].size()), '\0');
        encode_token(parts[0], parts[1], parts[2], altered);
        const auto opened = m.sw.decrypt_for_at(altered, DEFAULT_PURPOSE, NOW);
        // Each token differs from the sealed one in exactly one bit, and every such token must be
        // refused as Tampered.
        ASSERT_FALSE(opened.has_value())
            << "segment " << part << " byte " << byte << " bit " << bit;
        EXPECT_EQ(opened.error(), SealwrightError::Tampered)
            << "segment " << part << " byte " << byte << " bit " << bit;
        // Undoes the flip so the next bit is tried on the original bytes.
        parts[part][byte] ^= static_cast<std::uint8_t>(1 << bit);
      }
    }
  }
}

// AES contexts are pooled; one left behind by a refused open must not change what
// later seals write, and the object must go on working after every kind of refusal.
TEST_P(PerBackend, RefusalsLeaveTheObjectUsable) {
  // A fixed nonce makes the tokens before and after the refusals comparable byte for byte.
  const Bytes nonce(nonce_size(m.sw), 0x42);
  StringOutput before;
  ASSERT_TRUE(
      encrypt_with_nonce(m.sw, as_bytes(SECRET), LATER, std::nullopt, nonce, before).has_value());

  const std::string good = m.seal(SECRET, LATER);
  std::string flipped = good;
  // Changing the last character makes the open fail; which refusal it gives does not matter here.
  flipped.back() = flipped.back() == 'A' ? 'Q' : 'A';
  // Repeating each kind of refusal gives a pooled context left in a bad state the chance to be
  // reused by a later call.
  for (int round = 0; round < 20; ++round) {
    EXPECT_FALSE(m.sw.decrypt_for_at(flipped, DEFAULT_PURPOSE, NOW).has_value());
    EXPECT_FALSE(
        m.sw.decrypt_for_at(with_segment(good, 1, "AAAA"), DEFAULT_PURPOSE, NOW).has_value());
    // Purpose mismatch.
    EXPECT_FALSE(m.sw.decrypt_for_at(good, "other", NOW).has_value());
    // Expired: now equals the expiry, and a token opens only while now is below it.
    EXPECT_FALSE(m.sw.decrypt_for_at(good, DEFAULT_PURPOSE, LATER).has_value());
    // An authentic token whose plaintext is not UTF-8, refused after decryption.
    EXPECT_FALSE(
        m.sw.decrypt_for_at(m.forge(valid_context(0, "session"), "\xff"), DEFAULT_PURPOSE, NOW)
            .has_value());
    // Malformed text refused before any key is used.
    EXPECT_FALSE(m.sw.decrypt_for_at("x.y.z", DEFAULT_PURPOSE, NOW).has_value());
  }

  StringOutput after;
  ASSERT_TRUE(
      encrypt_with_nonce(m.sw, as_bytes(SECRET), LATER, std::nullopt, nonce, after).has_value());
  // The same nonce and inputs must give the same token as before the refusals.
  EXPECT_EQ(after.text, before.text);
  EXPECT_EQ(m.sw.decrypt_for_at(after.text, DEFAULT_PURPOSE, NOW), SECRET);
  EXPECT_EQ(m.sw.decrypt_for_at(good, DEFAULT_PURPOSE, NOW), SECRET);
  EXPECT_EQ(m.sw.decrypt_for_at(m.seal(), DEFAULT_PURPOSE, NOW), SECRET);
}

// Makes getrandom(2) and every open fail with EPERM for the rest of the calling
// process, so that neither of the random source's paths can deliver.
bool deny_randomness() {
  // Each denied call is a compare followed by its own return, so a call missing
  // on some architecture can be left out without renumbering jumps.
#define SEALWRIGHT_DENY(call)                            \
  BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_##call, 0, 1), \
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EPERM)
  // Loads the system call number, then for each denied call: if it matches, fall through to return
  // EPERM; if not, skip one instruction to the next compare. Whatever matches none reaches the
  // final allow.
  sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      SEALWRIGHT_DENY(getrandom),
      SEALWRIGHT_DENY(openat),
#ifdef SYS_open
      SEALWRIGHT_DENY(open),
#endif
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
#undef SEALWRIGHT_DENY
  // The filter's length comes from the array, so entries left out by #ifdef need no further
  // change.
  const sock_fprog program{static_cast<unsigned short>(std::size(filter)), filter};
  // no_new_privs must be set first for an unprivileged process to install a filter; false from
  // either call is reported by the child as "no seccomp".
  return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
         prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

// The filter cannot be lifted, so it is installed in a child; the child reports
// the outcome of each call, in order, through a pipe.
TEST_P(PerBackend, RandomUnavailableComesAfterEveryInputCheck) {
  // Made before the fork, because sealing needs randomness that the child will not have.
  const std::string token = m.seal(SECRET, LATER);
  const Bytes nonce(nonce_size(m.sw), 0x33);
  int pipe_fds[2];
  ASSERT_EQ(pipe(pipe_fds), 0);
  // The filter cannot be removed once installed, so it goes into a forked child and never touches
  // the test process.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The child only writes; closing the read end leaves the parent as the only reader.
    close(pipe_fds[0]);
    std::string report;
    if (!deny_randomness()) {
      report = "no seccomp";
    } else {
      // Maps a result to "ok" or its error message. The string encrypt fails with a SealError,
      // whose kind is taken, while decrypt_for_at fails with a plain SealwrightError.
      const auto kind = [](const auto& result) {
        const auto error_kind = [](const auto& error) {
          if constexpr (std::is_same_v<std::decay_t<decltype(error)>, SealError>) return error.kind;
          else return error;
        };
        return result ? std::string("ok") : std::string(message(error_kind(result.error())));
      };
      // Each call below fixes one more fault than the one before it, so every report shows the
      // first check still failing; RandomUnavailable appears only once all input checks pass.
      const std::string too_long(MAX_PLAINTEXT_BYTES + 1, 'x');
      report += kind(m.sw.encrypt(too_long, 0, ""sv)) + ",";
      report += kind(m.sw.encrypt(SECRET, 0, ""sv)) + ",";
      report += kind(m.sw.encrypt(SECRET, std::nullopt, ""sv)) + ",";
      report += kind(m.sw.encrypt(SECRET, std::nullopt, PURPOSE_256)) + ",";
      // The first call with valid inputs; it needs a fresh nonce and must fail for want of one.
      report += kind(m.sw.encrypt(SECRET, LATER, std::nullopt)) + ",";
      StringOutput out;
      out.text = "untouched";
      // The buffer overload must also fail and leave the output untouched.
      report += kind(m.sw.encrypt(as_bytes(SECRET), std::nullopt, std::nullopt, out)) + " " +
                out.text + ",";
      // Neither a caller-supplied nonce nor opening needs the random source.
      StringOutput fixed;
      report +=
          kind(encrypt_with_nonce(m.sw, as_bytes(SECRET), LATER, std::nullopt, nonce, fixed)) + ",";
      // Opening draws no randomness, so it must succeed under the filter.
      report += kind(m.sw.decrypt_for_at(token, DEFAULT_PURPOSE, NOW));
    }
    // A short write leads to exit code 1, which fails the parent's status check instead of letting
    // it compare a cut report.
    const ssize_t written = write(pipe_fds[1], report.data(), report.size());
    // _exit ends the child without running exit handlers or static destructors copied from the
    // parent.
    _exit(written == static_cast<ssize_t>(report.size()) ? 0 : 1);
  }
  // The parent closes its write end so read returns 0 once the child exits.
  close(pipe_fds[1]);
  std::string report;
  char chunk[256];
  // Reads until end of file or an error.
  for (ssize_t got; (got = read(pipe_fds[0], chunk, sizeof chunk)) > 0;) report.append(chunk, got);
  close(pipe_fds[0]);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  // The report counts only if the child exited normally with 0.
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  // Kernels or sandboxes that refuse the filter skip the test rather than fail it.
  if (report == "no seccomp") GTEST_SKIP() << "seccomp filters cannot be installed here";

  const auto text = [](SealwrightError e) { return std::string(message(e)); };
  // The commas and the " untouched" come from the child's report format.
  EXPECT_EQ(report, text(SealwrightError::PlaintextTooLong) + "," +
                        text(SealwrightError::ZeroExpiry) + "," +
                        text(SealwrightError::EmptyPurpose) + "," +
                        text(SealwrightError::PurposeTooLong) + "," +
                        text(SealwrightError::RandomUnavailable) + "," +
                        text(SealwrightError::RandomUnavailable) + " untouched,ok,ok");
}

// ---------------------------------------------------------------------------
// Opening refusals

struct OpenFailure {
  // The token is built from the Minter at run time, so each backend gets its own; the purpose
  // defaults to the one m.seal() uses, and the time to NOW.
  const char* name;
  std::function<std::string(const Minter&)> token;
  SealwrightError expected;
  std::string purpose = "session";
  std::uint64_t now = NOW;
};

void PrintTo(const OpenFailure& c, std::ostream* os) { *os << c.name; }

// Base64 of valid_context(0, "session"): 17 bytes give 24 characters with one '='.
// context_padding_dropped removes the '=', and context_leftover_bits changes the '4' before it to
// '5', setting bits that 17 bytes leave unused.
const std::string DEFAULT_CONTEXT_TEXT = "AQAAAAAAAAAAB3Nlc3Npb24=";  // no expiry, "session"

// Groups follow the order in which opening checks fire; a case with faults from two groups expects
// the earlier group's error, e.g. tampered_and_expired gives Tampered and
// purpose_wrong_and_expired gives PurposeMismatch.
const OpenFailure OPEN_FAILURES[] = {
    // 1. Oversized text, whatever it holds.
    {"over_limit_valid_token_padded",
     [](const Minter& m) {
       // A valid token padded with 'A' to one byte over MAX_TOKEN_BYTES; the length alone refuses
       // it.
       const std::string t = m.seal();
       return t + std::string(MAX_TOKEN_BYTES + 1 - t.size(), 'A');
     },
     SealwrightError::InvalidToken},
    {"over_limit_no_dots", [](const Minter&) { return std::string(MAX_TOKEN_BYTES + 1, '!'); },
     SealwrightError::InvalidToken},

    // 2. Fewer than two dots.
    {"empty", [](const Minter&) { return ""s; }, SealwrightError::InvalidToken},
    {"no_dot",
     [](const Minter& m) {
       std::string t = m.seal();
       // Removes every dot, leaving one segment.
       std::erase(t, '.');
       return t;
     },
     SealwrightError::InvalidToken},
    {"one_dot",
     [](const Minter& m) {
       std::string t = m.seal();
       // Removes only the last dot, leaving two segments.
       t.erase(t.rfind('.'), 1);
       return t;
     },
     SealwrightError::InvalidToken},
    {"one_dot_between_non_base64", [](const Minter&) { return "%%%.!!!"s; },
     SealwrightError::InvalidToken},

    // 3. Strict Base64 in all three segments, judged before any length.
    {"a_b_c_d", [](const Minter&) { return "a.b.c.d"s; }, SealwrightError::InvalidBase64},
    {"fourth_segment", [](const Minter& m) { return m.seal() + ".AAAA"; },
     SealwrightError::InvalidBase64},
    {"standard_alphabet_in_nonce",
     [](const Minter& m) {
       std::string t = m.seal();
       // The first nonce character becomes '+', from the standard Base64 alphabet, which these
       // segments refuse.
       t[0] = '+';
       return t;
     },
     SealwrightError::InvalidBase64},
    {"slash_in_ciphertext",
     [](const Minter& m) {
       std::string t = m.seal();
       // A '/' placed inside the third segment.
       t[t.size() - 5] = '/';
       return t;
     },
     SealwrightError::InvalidBase64},
    {"context_padding_dropped",
     [](const Minter& m) { return with_segment(m.seal(), 1, "AQAAAAAAAAAAB3Nlc3Npb24"); },
     SealwrightError::InvalidBase64},
    {"context_leftover_bits",
     [](const Minter& m) { return with_segment(m.seal(), 1, "AQAAAAAAAAAAB3Nlc3Npb25="); },
     SealwrightError::InvalidBase64},
    {"pad_inside_ciphertext",
     [](const Minter& m) { return with_segment(m.seal(), 2, "AA==AAAAAAAAAAAAAAAAAAAAAAAA"); },
     SealwrightError::InvalidBase64},
    {"newline_after", [](const Minter& m) { return m.seal() + "\n"; },
     SealwrightError::InvalidBase64},
    {"space_inside",
     [](const Minter& m) {
       std::string t = m.seal();
       // A space inside the nonce segment.
       t[3] = ' ';
       return t;
     },
     SealwrightError::InvalidBase64},
    {"short_nonce_then_bad_ciphertext",
     [](const Minter&) { return "AAAA." + DEFAULT_CONTEXT_TEXT + ".!!!!"; },
     SealwrightError::InvalidBase64},
    {"other_backend_then_bad_context",
     [](const Minter& m) { return with_segment(Minter(other(m.backend), 7).seal(), 1, "AQ"); },
     SealwrightError::InvalidBase64},

    // 4. A nonce of any length but the object's backend's.
    {"all_segments_empty", [](const Minter&) { return ".."s; }, SealwrightError::InvalidToken},
    {"nonce_three_bytes", [](const Minter& m) { return with_segment(m.seal(), 0, "AAAA"); },
     SealwrightError::InvalidToken},
    {"nonce_one_byte_short",
     [](const Minter& m) { return with_segment(m.seal(), 0, b64(Bytes(nonce_size(m.sw) - 1))); },
     SealwrightError::InvalidToken},
    {"nonce_one_byte_long",
     [](const Minter& m) { return with_segment(m.seal(), 0, b64(Bytes(nonce_size(m.sw) + 1))); },
     SealwrightError::InvalidToken},
    {"token_of_other_backend", [](const Minter& m) { return Minter(other(m.backend), 7).seal(); },
     SealwrightError::InvalidToken},
    {"short_nonce_and_no_ciphertext",
     [](const Minter&) { return "AAAA." + DEFAULT_CONTEXT_TEXT + "."; },
     SealwrightError::InvalidToken},

    // 5. Authentication.
    {"ciphertext_empty", [](const Minter& m) { return with_segment(m.seal(), 2, ""); },
     SealwrightError::Tampered},
    {"ciphertext_shorter_than_tag",
     [](const Minter& m) { return with_segment(m.seal(), 2, b64(Bytes(TAG_BYTES - 1))); },
     SealwrightError::Tampered},
    {"tag_alone_of_zeros",
     [](const Minter& m) { return with_segment(m.seal(""), 2, b64(Bytes(TAG_BYTES))); },
     SealwrightError::Tampered},
    {"wrong_key", [](const Minter& m) { return Minter(m.backend, 8).seal(); },
     SealwrightError::Tampered},
    {"nonce_of_another_token",
     [](const Minter& m) { return with_segment(m.seal(), 0, segment(m.seal(), 0)); },
     SealwrightError::Tampered},
    {"context_empty", [](const Minter& m) { return with_segment(m.seal(), 1, ""); },
     SealwrightError::Tampered},
    {"context_three_bytes", [](const Minter& m) { return with_segment(m.seal(), 1, "AAAA"); },
     SealwrightError::Tampered},
    {"context_version_2",
     [](const Minter& m) {
       // A version-2 context under the original tag: authentication runs first, so this is
       // Tampered, while the same bytes made authentic (group 6) give InvalidToken.
       return with_segment(m.seal(), 1, b64(context_bytes(2, 0, 7, "session")));
     },
     SealwrightError::Tampered},
    {"context_other_purpose",
     [](const Minter& m) { return with_segment(m.seal(), 1, b64(valid_context(0, "admin"))); },
     SealwrightError::Tampered, "admin"},
    {"context_expiry_removed",
     [](const Minter& m) {
       // Removing an expiry from the context breaks the tag, since the context is authenticated
       // with the ciphertext.
       return with_segment(m.seal(SECRET, NOW), 1, b64(valid_context(0, "session")));
     },
     SealwrightError::Tampered},
    {"context_expiry_extended",
     [](const Minter& m) {
       // Likewise for moving the expiry to the largest value.
       return with_segment(m.seal(SECRET, NOW), 1, b64(valid_context(UINT64_MAX, "session")));
     },
     SealwrightError::Tampered},
    {"tampered_and_expired",
     [](const Minter& m) {
       // Expired at NOW and then altered near the end; the authentication failure must win over
       // the expiry.
       std::string t = m.seal(SECRET, NOW - 10);
       // Changes the third character from the end between 'A' and 'B'.
       t[t.size() - 3] = t[t.size() - 3] == 'A' ? 'B' : 'A';
       return t;
     },
     SealwrightError::Tampered},
    {"tampered_and_wrong_purpose",
     [](const Minter& m) {
       // Ciphertext and tag of another seal under another nonce, checked with a wrong purpose as
       // well; authentication must fail first.
       return with_segment(m.seal(), 2, segment(m.seal("attack at dusk"), 2));
     },
     SealwrightError::Tampered, "other"},

    // 6. An authentic context that does not parse.
    {"authentic_empty_context", [](const Minter& m) { return m.forge({}); },
     SealwrightError::InvalidToken},
    {"authentic_nine_byte_context",
     [](const Minter& m) { return m.forge(from_hex("010000000000000000")); },
     SealwrightError::InvalidToken},
    {"authentic_version_2",
     [](const Minter& m) { return m.forge(context_bytes(2, 0, 7, "session")); },
     SealwrightError::InvalidToken},
    {"authentic_trailing_byte",
     [](const Minter& m) {
       // A byte past the purpose the length byte announces.
       Bytes c = valid_context(0, "session");
       c.push_back('x');
       return m.forge(c);
     },
     SealwrightError::InvalidToken},
    {"authentic_purpose_cut_short",
     [](const Minter& m) { return m.forge(context_bytes(1, 0, 8, "session")); },
     SealwrightError::InvalidToken},
    {"authentic_non_utf8_purpose",
     [](const Minter& m) { return m.forge(valid_context(0, "sess\xffon")); },
     SealwrightError::InvalidToken, "sess\xffon"},
    {"authentic_version_2_expired_non_utf8",
     [](const Minter& m) { return m.forge(context_bytes(2, 1, 7, "session"), "\xff"); },
     SealwrightError::InvalidToken},

    // 7. Purpose, compared byte for byte.
    {"purpose_case", [](const Minter& m) { return m.seal(); }, SealwrightError::PurposeMismatch,
     "Session"},
    {"purpose_prefix", [](const Minter& m) { return m.seal(); }, SealwrightError::PurposeMismatch,
     "sessio"},
    {"purpose_longer", [](const Minter& m) { return m.seal(); }, SealwrightError::PurposeMismatch,
     "sessions"},
    {"purpose_trailing_nul", [](const Minter& m) { return m.seal(); },
     SealwrightError::PurposeMismatch, "session\0"s},
    {"purpose_empty", [](const Minter& m) { return m.seal(); }, SealwrightError::PurposeMismatch,
     ""},
    {"purpose_before_nul", [](const Minter& m) { return m.seal(SECRET, std::nullopt, "a\0b"sv); },
     SealwrightError::PurposeMismatch, "a"},
    {"purpose_after_nul_differs",
     [](const Minter& m) { return m.seal(SECRET, std::nullopt, "a\0b"sv); },
     SealwrightError::PurposeMismatch, "a\0c"s},
    {"purpose_256_against_255",
     [](const Minter& m) { return m.seal(SECRET, std::nullopt, PURPOSE_255); },
     SealwrightError::PurposeMismatch, PURPOSE_256},
    {"purpose_wrapping_to_255",
     [](const Minter& m) { return m.seal(SECRET, std::nullopt, PURPOSE_255); },
     SealwrightError::PurposeMismatch, std::string(255 + 256, 'p')},
    {"purpose_wrong_and_expired", [](const Minter& m) { return m.seal(SECRET, NOW - 10); },
     SealwrightError::PurposeMismatch, "other"},
    {"purpose_wrong_and_non_utf8",
     [](const Minter& m) { return m.forge(valid_context(0, "session"), SECRET + "\xff"); },
     SealwrightError::PurposeMismatch, "other"},

    // 8. Expiry.
    {"expired", [](const Minter& m) { return m.seal(SECRET, NOW - 10); }, SealwrightError::Expired},
    {"expired_and_non_utf8",
     [](const Minter& m) { return m.forge(valid_context(NOW, "session"), SECRET + "\xff"); },
     SealwrightError::Expired},

    // 9. The plaintext's UTF-8 form.
    {"plaintext_byte_ff",
     [](const Minter& m) { return m.forge(valid_context(0, "session"), SECRET + "\xff"); },
     SealwrightError::InvalidUtf8},
    {"plaintext_cut_sequence",
     [](const Minter& m) { return m.forge(valid_context(0, "session"), SECRET + "\xe2\x82"); },
     SealwrightError::InvalidUtf8},
    {"plaintext_surrogate",
     [](const Minter& m) {
       // A UTF-16 surrogate encoded in three bytes, which UTF-8 forbids.
       return m.forge(valid_context(LATER, "session"), SECRET + "\xed\xa0\x80");
     },
     SealwrightError::InvalidUtf8},
    {"plaintext_overlong",
     [](const Minter& m) { return m.forge(valid_context(0, "session"), "\xc0\xaf" + SECRET); },
     SealwrightError::InvalidUtf8},
    {"plaintext_above_unicode",
     [](const Minter& m) {
       // Encodes a value above the Unicode range.
       return m.forge(valid_context(0, "session"), SECRET + "\xf4\x90\x80\x80");
     },
     SealwrightError::InvalidUtf8},
};

// Runs each open failure under both backends.
class OpenRefusal : public ::testing::TestWithParam<std::tuple<Backend, OpenFailure>> {};

TEST_P(OpenRefusal, ReportsTheFirstFailedStepAndReleasesNoPlaintext) {
  const auto& [backend, c] = GetParam();
  const Minter m(backend, 7);
  // Built once and given to both overloads, so they judge the same text.
  const std::string token = c.token(m);

  const auto as_string = m.sw.decrypt_for_at(token, c.purpose, c.now);
  ASSERT_FALSE(as_string.has_value()) << token;
  EXPECT_EQ(as_string.error(), c.expected) << message(as_string.error()) << "\n" << token;

  // Starts empty, so any plaintext found afterwards was written by the refused call.
  StringOutput out;
  // The buffer overload must report the same error as the string overload.
  const auto into_buffer = m.sw.decrypt_for_at(token, c.purpose, c.now, out);
  ASSERT_FALSE(into_buffer.has_value());
  EXPECT_EQ(into_buffer.error(), c.expected);
  // What was decrypted before a late refusal is wiped, never left for the caller.
  EXPECT_EQ(out.text.find("attack at"), std::string::npos) << "plaintext left in the output";
}

INSTANTIATE_TEST_SUITE_P(Table, OpenRefusal,
                         ::testing::Combine(::testing::ValuesIn(BACKENDS),
                                            ::testing::ValuesIn(OPEN_FAILURES)),
                         [](const auto& case_info) {
                           return backend_name(std::get<0>(case_info.param)) + "_" +
                                  std::get<1>(case_info.param).name;
                         });

// ---------------------------------------------------------------------------
// The length limit on token text. Three padded segments and two dots always add
// up to 2 more than a multiple of 4, so text of exactly the limit cannot be three
// valid segments: getting to the Base64 check shows it was let through.

struct LengthLimit {
  // A token text length and the error that length must lead to.
  std::size_t length;
  SealwrightError expected;
};

class TokenLengthLimit : public ::testing::TestWithParam<std::tuple<Backend, LengthLimit>> {};

TEST_P(TokenLengthLimit, RefusesOnlyTextOverTheLimitBeforeDecoding) {
  const auto& [backend, c] = GetParam();
  const Minter m(backend, 7);
  // The nonce text is a multiple of 4 characters long and the context 24, so the head's length is
  // 2 more than a multiple of 4.
  const std::string head = m.nonce_text() + "." + DEFAULT_CONTEXT_TEXT + ".";
  // Fills the third segment with 'A' to reach exactly c.length.
  const std::string text = head + std::string(c.length - head.size(), 'A');
  ASSERT_EQ(text.size(), c.length);
  const auto opened = m.sw.decrypt_for_at(text, DEFAULT_PURPOSE, NOW);
  ASSERT_FALSE(opened.has_value());
  EXPECT_EQ(opened.error(), c.expected) << message(opened.error());
}

// MAX_TOKEN_BYTES - 2 leaves a third segment that is a multiple of 4 long, so every segment
// decodes and the text reaches authentication; the next two lengths cannot be valid Base64; longer
// text is refused before decoding.
INSTANTIATE_TEST_SUITE_P(
    Boundary, TokenLengthLimit,
    ::testing::Combine(
        ::testing::ValuesIn(BACKENDS),
        ::testing::Values(LengthLimit{MAX_TOKEN_BYTES - 2, SealwrightError::Tampered},
                          LengthLimit{MAX_TOKEN_BYTES - 1, SealwrightError::InvalidBase64},
                          LengthLimit{MAX_TOKEN_BYTES, SealwrightError::InvalidBase64},
                          LengthLimit{MAX_TOKEN_BYTES + 1, SealwrightError::InvalidToken},
                          LengthLimit{MAX_TOKEN_BYTES + 2, SealwrightError::InvalidToken})),
    [](const auto& case_info) {
      return backend_name(std::get<0>(case_info.param)) + "_" +
             std::to_string(std::get<1>(case_info.param).length);
    });

// ---------------------------------------------------------------------------
// Expiry: open while now < expires_at; 0 never expires.

struct ExpiryCase {
  // An absent expiry seals as 0, which never expires.
  std::optional<std::uint64_t> expires_at;
  std::uint64_t now;
  bool opens;
};

class Expiry : public ::testing::TestWithParam<std::tuple<Backend, ExpiryCase>> {};

TEST_P(Expiry, OpensStrictlyBeforeTheExpiry) {
  const auto& [backend, c] = GetParam();
  const Minter m(backend, 7);
  // Each case seals with its own expiry and opens at `now`.
  const auto opened = m.sw.decrypt_for_at(m.seal(SECRET, c.expires_at), DEFAULT_PURPOSE, c.now);
  if (c.opens) {
    ASSERT_TRUE(opened.has_value()) << message(opened.error());
    EXPECT_EQ(*opened, SECRET);
  } else {
    ASSERT_FALSE(opened.has_value());
    EXPECT_EQ(opened.error(), SealwrightError::Expired) << message(opened.error());
  }
}

// 2^32 needs 33 bits: an expiry of TWO_32 + 1 cut to 32 bits would read as 1 and count as expired
// at now 1, which the table requires to open.
constexpr std::uint64_t TWO_32 = std::uint64_t{1} << 32;

// Pairs sit on either side of each expiry, showing that now equal to the expiry is already
// expired, with and without the largest values.
INSTANTIATE_TEST_SUITE_P(
    Table, Expiry,
    ::testing::Combine(
        ::testing::ValuesIn(BACKENDS),
        ::testing::Values(ExpiryCase{std::nullopt, 0, true},
                          ExpiryCase{std::nullopt, UINT64_MAX, true}, ExpiryCase{1, 0, true},
                          ExpiryCase{1, 1, false}, ExpiryCase{1, UINT64_MAX, false},
                          ExpiryCase{258, 257, true}, ExpiryCase{258, 258, false},
                          ExpiryCase{258, 259, false}, ExpiryCase{TWO_32, TWO_32 - 1, true},
                          ExpiryCase{TWO_32, TWO_32, false}, ExpiryCase{TWO_32 + 1, 1, true},
                          ExpiryCase{UINT64_MAX, UINT64_MAX - 1, true},
                          ExpiryCase{UINT64_MAX, UINT64_MAX, false})));

}  // namespace
}  // namespace sealwright
