#include "codec/base64.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <algorithm>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "codec/base64_kernels.h"
#include "test_support.h"

namespace sealwright::base64 {
namespace {

using namespace std::string_view_literals;
using detail::Kernel;
using sealwright::testing::as_bytes;
using sealwright::testing::to_hex;
using Bytes = std::vector<std::uint8_t>;

constexpr std::string_view ALPHABET = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// ---------------------------------------------------------------------------
// Reference codec: one character or bit at a time, with the rules spelled out
// as plainly as possible, so it shares nothing with the kernels but the alphabet.

std::string reference_encode(std::span<const std::uint8_t> bytes) {
  std::string out;
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    const std::size_t take = std::min<std::size_t>(3, bytes.size() - i);
    std::uint32_t group = 0;
    for (std::size_t k = 0; k < 3; ++k) group = group << 8 | (k < take ? bytes[i + k] : 0u);
    for (std::size_t k = 0; k < 4; ++k) out += k <= take ? ALPHABET[group >> (18 - 6 * k) & 63] : '=';
  }
  return out;
}

std::optional<Bytes> reference_decode(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  Bytes out;
  for (std::size_t g = 0; g < text.size(); g += 4) {
    const bool final_group = g + 4 == text.size();
    std::uint32_t group = 0;
    int pads = 0;
    for (std::size_t k = 0; k < 4; ++k) {
      const char c = text[g + k];
      group <<= 6;
      if (c == '=') {
        if (!final_group || k < 2) return std::nullopt;
        ++pads;
        continue;
      }
      if (pads != 0) return std::nullopt;  // data after a pad
      const std::size_t value = ALPHABET.find(c);
      if (value == std::string_view::npos) return std::nullopt;
      group |= static_cast<std::uint32_t>(value);
    }
    const std::uint8_t bytes[3] = {static_cast<std::uint8_t>(group >> 16),
                                   static_cast<std::uint8_t>(group >> 8),
                                   static_cast<std::uint8_t>(group)};
    // Bits the pads stand in for must be zero, or the encoding is not the canonical one.
    for (int k = 3 - pads; k < 3; ++k) {
      if (bytes[k] != 0) return std::nullopt;
    }
    out.insert(out.end(), bytes, bytes + 3 - pads);
  }
  return out;
}

// ---------------------------------------------------------------------------
// The codecs under test: the public functions and every kernel on its own.

struct Codec {
  std::string_view name;
  std::optional<Kernel> kernel;  // none: base64::encode and base64::decode
};

std::vector<Codec> all_codecs() {
  std::vector<Codec> codecs{{"Dispatch", std::nullopt}};
  for (Kernel k : detail::ALL_KERNELS) {
    std::string_view name = detail::kernel_name(k);
    codecs.push_back({name, k});
  }
  return codecs;
}

std::string codec_name(const ::testing::TestParamInfo<Codec>& info) {
  return std::string(info.param.name);
}

constexpr std::uint8_t GUARD = 0xA5;
constexpr std::size_t GUARD_BYTES = 64;

// Inputs are copied to allocations that end where they end, so that a sanitizer
// build catches any read past them; outputs get guard bytes on both sides of the
// room the header promises, and the test fails if any of them changes.
class Base64Codec : public ::testing::TestWithParam<Codec> {
 protected:
  void SetUp() override {
    const Codec& c = GetParam();
    if (c.kernel && !detail::kernel_available(*c.kernel)) GTEST_SKIP() << "CPU lacks " << c.name;
  }

  std::string encode(std::span<const std::uint8_t> bytes, std::size_t misalign = 0) const {
    std::vector<std::uint8_t> input(misalign + bytes.size());
    std::uint8_t* in = input.data() + misalign;
    std::copy(bytes.begin(), bytes.end(), in);
    const std::size_t length = encoded_length(bytes.size());
    std::vector<char> out(misalign + length + GUARD_BYTES, static_cast<char>(GUARD));
    if (GetParam().kernel) {
      detail::encode_with(*GetParam().kernel, {in, bytes.size()}, out.data() + misalign);
    } else {
      base64::encode({in, bytes.size()}, out.data() + misalign);
    }
    for (std::size_t i = 0; i < out.size(); ++i) {
      if (i == misalign) i += length;
      if (i < out.size()) {
        EXPECT_EQ(static_cast<std::uint8_t>(out[i]), GUARD) << "encode wrote outside its output at " << i;
      }
    }
    return {out.data() + misalign, length};
  }

  std::optional<Bytes> decode(std::string_view text, std::size_t misalign = 0) const {
    std::vector<char> input(misalign + text.size());
    char* in = input.data() + misalign;
    std::copy(text.begin(), text.end(), in);
    const std::size_t capacity = decoded_capacity(text.size());
    Bytes out(misalign + capacity + GUARD_BYTES, GUARD);
    std::uint8_t* dst = out.data() + misalign;
    const std::optional<std::size_t> n = GetParam().kernel
                                             ? detail::decode_with(*GetParam().kernel, {in, text.size()}, dst)
                                             : base64::decode({in, text.size()}, dst);
    // On success nothing past the reported length may change; on failure the
    // bytes within the capacity may hold anything.
    const std::size_t written = n ? *n : capacity;
    if (n) {
      EXPECT_LE(*n, capacity);
    }
    for (std::size_t i = 0; i < out.size(); ++i) {
      if (i == misalign) i += written;
      if (i < out.size()) {
        EXPECT_EQ(out[i], GUARD) << "decode wrote outside " << (n ? "its result" : "its capacity") << " at "
                                 << i << " - " << misalign;
      }
    }
    if (!n) return std::nullopt;
    return Bytes(dst, dst + *n);
  }
};

std::string printable(std::string_view text) {
  std::string out;
  for (char c : text) {
    const auto b = static_cast<std::uint8_t>(c);
    if (b >= 0x20 && b < 0x7F) {
      out += c;
    } else {
      static constexpr char digits[] = "0123456789abcdef";
      out += "\\x";
      out += digits[b >> 4];
      out += digits[b & 15];
    }
  }
  return out;
}

Bytes random_bytes(std::mt19937_64& rng, std::size_t n) {
  Bytes out(n);
  for (auto& b : out) b = static_cast<std::uint8_t>(rng());
  return out;
}

// ---------------------------------------------------------------------------

struct KnownAnswer {
  std::string_view bytes;
  std::string_view text;
};

// RFC 4648 section 10, and the two characters where the URL-safe alphabet differs.
constexpr KnownAnswer KNOWN_ANSWERS[] = {
    {"", ""},
    {"f", "Zg=="},
    {"fo", "Zm8="},
    {"foo", "Zm9v"},
    {"foob", "Zm9vYg=="},
    {"fooba", "Zm9vYmE="},
    {"foobar", "Zm9vYmFy"},
    {"\xfb\xff", "-_8="},
    {"\xfb\xef\xbe", "----"},
    {"\xff\xff\xff", "____"},
};

using Base64KnownAnswer = Base64Codec;

TEST_P(Base64KnownAnswer, EncodesAndDecodesTheStandardVectors) {
  for (const auto& [bytes, text] : KNOWN_ANSWERS) {
    SCOPED_TRACE(text);
    EXPECT_EQ(encode(as_bytes(bytes)), text);
    const std::optional<Bytes> decoded = decode(text);
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(to_hex(*decoded), to_hex(as_bytes(bytes)));
  }
}

// ---------------------------------------------------------------------------

struct StrictCase {
  std::string_view why;
  std::string_view text;
  bool accepted;
  std::string_view bytes = {};
};

constexpr StrictCase STRICT_CASES[] = {
    {"empty", "", true},
    {"stripped pads (two)", "Zg", false},
    {"stripped pads (one)", "Zm8", false},
    {"stripped pads after a group", "Zm9vYg", false},
    {"one pad of two", "Zg=", false},
    {"length 5", "Zm9vY", false},
    {"standard alphabet plus", "+/8=", false},
    {"plus only", "+_8=", false},
    {"slash only", "-/8=", false},
    {"plus in a full group", "Zm9+", false},
    {"slash in a full group", "Zm9/", false},
    {"URL-safe counterpart", "-_8=", true, "\xfb\xff"},
    {"two pads", "AA==", true, "\x00"sv},
    {"one pad", "AAA=", true, "\x00\x00"sv},
    {"pad in second place", "A=A=", false},
    {"three pads", "A===", false},
    {"four pads", "====", false},
    {"pad before data", "AA=A", false},
    {"pad first", "=AAA", false},
    {"pads in an inner group", "AA==AAAA", false},
    {"pad in an inner group", "AAA=AAAA", false},
    {"pads after complete groups", "AAAA====", false},
    {"non-zero bits under two pads", "AB==", false},
    {"highest leftover bit under two pads", "AI==", false},
    {"zero bits under two pads", "AQ==", true, "\x01"},
    {"non-zero bits under one pad", "AAB=", false},
    {"higher leftover bit under one pad", "AAC=", false},
    {"zero bits under one pad", "AAE=", true, "\x00\x01"sv},
    {"non-canonical f", "Zh==", false},
    {"non-canonical fo", "Zm9=", false},
    {"space", "Zm 9", false},
    {"leading space", " Zm9", false},
    {"trailing spaces", "Zm9vYmFy    ", false},
    {"newline", "Zm9\n", false},
    {"CRLF", "Zm9v\r\nAA", false},
    {"tab", "Zm\t9", false},
    {"NUL", "Zm\0v"sv, false},
    {"NUL padding", "Zm9vYmFy\0\0\0\0"sv, false},
    {"NUL in place of pads", "Zg\0\0"sv, false},
    {"Latin-1 byte", "Zm9\xe9", false},
    {"UTF-8 letter", "Zm\xc3\xa9", false},
    {"fullwidth A", "\xef\xbc\xa1" "A", false},
    {"byte 0x80", "\x80" "AAA", false},
    {"byte 0xFF", "AAA\xff", false},
};

using Base64Strict = Base64Codec;

TEST_P(Base64Strict, AppliesEachRule) {
  for (const StrictCase& c : STRICT_CASES) {
    // The same case after 0 to 16 valid groups: its final group lands in each
    // kernel's vector blocks and in the tail behind them.
    for (std::size_t groups : {0u, 1u, 3u, 4u, 7u, 8u, 11u, 12u, 16u}) {
      SCOPED_TRACE(::testing::Message() << c.why << " \"" << printable(c.text) << "\" after " << groups
                                        << " groups");
      const std::string text = std::string(4 * groups, 'A') + std::string(c.text);
      const std::optional<Bytes> decoded = decode(text);
      ASSERT_EQ(decoded.has_value(), c.accepted);
      if (c.accepted) {
        EXPECT_EQ(to_hex(*decoded), std::string(6 * groups, '0') + to_hex(as_bytes(c.bytes)));
      }
    }
  }
}

// Every byte outside the alphabet, at every position of encodings long enough to
// fill a 32-character block, a 16-character block and the tail: each lane of each
// kernel has to classify every byte value. "=" in the last two places is legal in
// some encodings and is covered by the table above.
TEST_P(Base64Strict, RejectsEveryForeignByteAtEveryPosition) {
  std::mt19937_64 rng(1);
  for (std::size_t length : {72u, 73u, 74u}) {  // no pad, "==" and "="
    const std::string valid = reference_encode(random_bytes(rng, length));
    ASSERT_TRUE(decode(valid).has_value());
    for (int b = 0; b < 256; ++b) {
      const char foreign = static_cast<char>(b);
      if (ALPHABET.find(foreign) != std::string_view::npos) continue;
      const std::size_t positions = foreign == '=' ? valid.size() - 2 : valid.size();
      for (std::size_t pos = 0; pos < positions; ++pos) {
        std::string text = valid;
        text[pos] = foreign;
        EXPECT_FALSE(decode(text).has_value()) << "byte " << b << " at " << pos << " of " << valid.size();
      }
    }
  }
}

// Every character at every position, in every lane: a string that cycles
// through the alphabet, started at each of its 64 characters.
TEST_P(Base64Strict, DecodesEveryCharacterAtEveryPosition) {
  for (std::size_t start = 0; start < ALPHABET.size(); ++start) {
    std::string text;
    for (std::size_t i = 0; i < 2 * ALPHABET.size(); ++i) text += ALPHABET[(start + i) % ALPHABET.size()];
    SCOPED_TRACE(text);
    const std::optional<Bytes> decoded = decode(text);
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(to_hex(*decoded), to_hex(*reference_decode(text)));
    EXPECT_EQ(encode(*decoded), text);
  }
}

// ---------------------------------------------------------------------------

using Base64Differential = Base64Codec;

void expect_same_as_reference(const std::optional<Bytes>& got, std::string_view text) {
  const std::optional<Bytes> want = reference_decode(text);
  ASSERT_EQ(got.has_value(), want.has_value()) << "\"" << printable(text) << "\"";
  if (want) {
    EXPECT_EQ(to_hex(*got), to_hex(*want)) << "\"" << printable(text) << "\"";
  }
}

TEST_P(Base64Differential, SingleCharacterMutationsOfValidEncodings) {
  std::mt19937_64 rng(2);
  for (int round = 0; round < 20000; ++round) {
    const std::size_t length = 1 + rng() % 120;
    std::string text = reference_encode(random_bytes(rng, length));
    const std::size_t pos = rng() % text.size();
    // Half the time another alphabet character or a pad, else any byte at all.
    text[pos] = rng() % 2 ? "=-_AZaz09+/"[rng() % 11] : static_cast<char>(rng());
    expect_same_as_reference(decode(text), text);
  }
}

// Strings over the alphabet with pads and a few foreign characters mixed in,
// weighted towards the end where pads are legal.
TEST_P(Base64Differential, RandomStringsNearTheAlphabet) {
  std::mt19937_64 rng(3);
  constexpr std::string_view FOREIGN = "=+/ \n.@[`{";
  for (int round = 0; round < 20000; ++round) {
    const std::size_t length = rng() % 8 == 0 ? rng() % 80 : 4 * (rng() % 20);
    std::string text(length, 'A');
    for (std::size_t i = 0; i < length; ++i) {
      const bool near_end = i + 3 >= length;
      const std::uint64_t roll = rng() % 100;
      if (near_end && roll < 30) {
        text[i] = '=';
      } else if (roll < 2) {
        text[i] = FOREIGN[rng() % FOREIGN.size()];
      } else {
        text[i] = ALPHABET[rng() % ALPHABET.size()];
      }
    }
    expect_same_as_reference(decode(text), text);
  }
}

// ---------------------------------------------------------------------------

using Base64RoundTrip = Base64Codec;

TEST_P(Base64RoundTrip, EveryLengthUpTo300) {
  std::mt19937_64 rng(4);
  for (std::size_t n = 0; n <= 300; ++n) {
    SCOPED_TRACE(n);
    const Bytes bytes = random_bytes(rng, n);
    const std::size_t misalign = n % 7;
    const std::string text = encode(bytes, misalign);
    ASSERT_EQ(text, reference_encode(bytes));
    const std::optional<Bytes> decoded = decode(text, misalign);
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(*decoded, bytes);
  }
}

TEST_P(Base64RoundTrip, LongInputs) {
  std::mt19937_64 rng(5);
  for (std::size_t n : {1000u, 4095u, 4096u, 4097u, 12288u, 16384u, 24577u, 65537u}) {
    SCOPED_TRACE(n);
    const Bytes bytes = random_bytes(rng, n);
    const std::string text = encode(bytes, 3);
    ASSERT_EQ(text, reference_encode(bytes));
    const std::optional<Bytes> decoded = decode(text, 5);
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(*decoded, bytes);
  }
}

INSTANTIATE_TEST_SUITE_P(, Base64KnownAnswer, ::testing::ValuesIn(all_codecs()), codec_name);
INSTANTIATE_TEST_SUITE_P(, Base64Strict, ::testing::ValuesIn(all_codecs()), codec_name);
INSTANTIATE_TEST_SUITE_P(, Base64Differential, ::testing::ValuesIn(all_codecs()), codec_name);
INSTANTIATE_TEST_SUITE_P(, Base64RoundTrip, ::testing::ValuesIn(all_codecs()), codec_name);

// ---------------------------------------------------------------------------

TEST(Base64Dispatch, PicksTheWidestKernelTheCpuRuns) {
  Kernel widest = Kernel::Scalar;
  for (Kernel k : detail::ALL_KERNELS) {
    if (detail::kernel_available(k)) widest = k;
  }
  EXPECT_EQ(detail::kernel_name(detail::selected_kernel()), detail::kernel_name(widest));
}

}  // namespace
}  // namespace sealwright::base64
