#include "codec/utf8.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "test_support.h"

namespace sealwright {
namespace {

using testing::from_hex;
using testing::to_hex;

constexpr std::uint8_t INCOMPLETE = Utf8Check::INCOMPLETE;

std::string describe(const Utf8Check& check) {
  if (check.ok()) return "valid (" + std::to_string(check.valid_up_to) + " bytes)";
  return "valid_up_to " + std::to_string(check.valid_up_to) + ", error_length " +
         (check.error_length == INCOMPLETE ? std::string("INCOMPLETE")
                                           : std::to_string(check.error_length));
}

// ---------------------------------------------------------------------------
// Reference: built from the encodings of every scalar value instead of from
// byte ranges, so it shares no rule with the code under test. A byte string is
// accepted as a sequence when some scalar value encodes to it, and the error
// length is the longest prefix of any encoding that the input starts with.

void append_encoding(std::vector<std::uint8_t>& out, std::uint32_t c) {
  auto push = [&](std::uint32_t b) { out.push_back(static_cast<std::uint8_t>(b)); };
  if (c < 0x80) {
    push(c);
  } else if (c < 0x800) {
    push(0xC0 | c >> 6);
    push(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    push(0xE0 | c >> 12);
    push(0x80 | (c >> 6 & 0x3F));
    push(0x80 | (c & 0x3F));
  } else {
    push(0xF0 | c >> 18);
    push(0x80 | (c >> 12 & 0x3F));
    push(0x80 | (c >> 6 & 0x3F));
    push(0x80 | (c & 0x3F));
  }
}

bool is_scalar_value(std::uint32_t c) { return c < 0xD800 || (c > 0xDFFF && c <= 0x10FFFF); }

class ReferenceDecoder {
 public:
  ReferenceDecoder() {
    std::vector<std::uint8_t> bytes;
    for (std::uint32_t c = 0; c <= 0x10FFFF; ++c) {
      if (!is_scalar_value(c)) continue;
      bytes.clear();
      append_encoding(bytes, c);
      encodings_.push_back({pack(bytes.data(), bytes.size()), static_cast<std::uint8_t>(bytes.size())});
    }
    // Encoding preserves scalar-value order, which keeps the table searchable.
    EXPECT_TRUE(std::ranges::is_sorted(encodings_, {}, &Encoding::packed));
  }

  Utf8Check check(const std::vector<std::uint8_t>& in) const {
    std::size_t i = 0;
    while (i < in.size()) {
      const std::size_t left = in.size() - i;
      std::size_t matched = 0;
      std::size_t complete = 0;
      for (std::size_t k = 1; k <= std::min<std::size_t>(4, left); ++k) {
        const std::uint8_t length = longest_encoding_starting_with(&in[i], k);
        if (length == 0) break;
        matched = k;
        if (length == k) {
          complete = k;
          break;
        }
      }
      if (complete != 0) {
        i += complete;
        continue;
      }
      if (matched != 0 && matched == left) return {i, INCOMPLETE};
      return {i, static_cast<std::uint8_t>(std::max<std::size_t>(matched, 1))};
    }
    return {in.size(), 0};
  }

 private:
  struct Encoding {
    std::uint32_t packed;  // bytes left-aligned, zero padded
    std::uint8_t length;
  };

  static std::uint32_t pack(const std::uint8_t* p, std::size_t n) {
    std::uint32_t v = 0;
    for (std::size_t k = 0; k < 4; ++k) v = v << 8 | (k < n ? p[k] : 0u);
    return v;
  }

  // Length of an encoding that starts with p[0, k), or 0 when none does. All
  // encodings sharing a first byte have the same length.
  std::uint8_t longest_encoding_starting_with(const std::uint8_t* p, std::size_t k) const {
    const std::uint32_t low = pack(p, k);
    const std::uint32_t high = low | (k == 4 ? 0u : 0xFFFFFFFFu >> (8 * k));
    const auto it = std::ranges::lower_bound(encodings_, low, {}, &Encoding::packed);
    if (it == encodings_.end() || it->packed > high || it->length < k) return 0;
    return it->length;
  }

  std::vector<Encoding> encodings_;
};

const ReferenceDecoder& reference() {
  static const ReferenceDecoder decoder;
  return decoder;
}

// ---------------------------------------------------------------------------
// Fixed cases: each lead byte's second-byte range at both edges and one past,
// and every way a sequence can be cut short.

struct Case {
  const char* name;
  const char* hex;
  std::size_t valid_up_to;
  std::uint8_t error_length;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name << " [" << c.hex << "]"; }

class Utf8Cases : public ::testing::TestWithParam<Case> {};

TEST_P(Utf8Cases, ReportsPrefixAndErrorLength) {
  const Case& c = GetParam();
  const std::vector<std::uint8_t> bytes = from_hex(c.hex);
  const Utf8Check got = check_utf8(bytes);
  EXPECT_EQ(got.valid_up_to, c.valid_up_to) << describe(got);
  EXPECT_EQ(got.error_length, c.error_length) << describe(got);
  EXPECT_EQ(is_utf8(bytes), c.error_length == 0);
  // The table itself is checked against the independent reference, so a
  // mistyped expectation cannot pass silently.
  const Utf8Check ref = reference().check(bytes);
  EXPECT_EQ(ref.valid_up_to, c.valid_up_to) << "reference: " << describe(ref);
  EXPECT_EQ(ref.error_length, c.error_length) << "reference: " << describe(ref);
}

INSTANTIATE_TEST_SUITE_P(
    Table, Utf8Cases,
    ::testing::Values(
        // Valid: the first and last scalar value of each encoding length and
        // around the surrogate gap.
        Case{"empty", "", 0, 0},
        Case{"nul", "00", 1, 0},
        Case{"ascii_top", "7f", 1, 0},
        Case{"two_byte_first", "c280", 2, 0},
        Case{"two_byte_last", "dfbf", 2, 0},
        Case{"three_byte_first", "e0a080", 3, 0},
        Case{"before_surrogates", "ed9fbf", 3, 0},
        Case{"after_surrogates", "ee8080", 3, 0},
        Case{"three_byte_last", "efbfbf", 3, 0},
        Case{"four_byte_first", "f0908080", 4, 0},
        Case{"f3_top", "f3bfbfbf", 4, 0},
        Case{"last_scalar", "f48fbfbf", 4, 0},
        Case{"mixed", "61c3a9e282acf09f9880", 10, 0},

        // Bytes that cannot start a sequence.
        Case{"ff", "ff", 0, 1},
        Case{"fe", "fe", 0, 1},
        Case{"f5", "f5808080", 0, 1},
        Case{"f8", "f888808080", 0, 1},
        Case{"lone_continuation_80", "80", 0, 1},
        Case{"lone_continuation_bf", "bf", 0, 1},
        Case{"continuation_after_ascii", "6180", 1, 1},
        Case{"overlong_c0", "c080", 0, 1},
        Case{"overlong_c1", "c1bf", 0, 1},
        Case{"two_errors_first_wins", "ffff", 0, 1},
        Case{"error_after_multibyte", "c3a9ff", 2, 1},

        // Second byte after C2..DF: 80..BF.
        Case{"c2_then_7f", "c27f", 0, 1},
        Case{"c2_then_c0", "c2c0", 0, 1},
        Case{"df_then_c0", "dfc0", 0, 1},
        Case{"c2_then_lead", "c2c3a9", 0, 1},

        // Second byte after E0: A0..BF (below is overlong).
        Case{"e0_then_80", "e08080", 0, 1},
        Case{"e0_then_9f", "e09fbf", 0, 1},
        Case{"e0_then_c0", "e0c080", 0, 1},
        Case{"e0_a0_then_7f", "e0a07f", 0, 2},
        Case{"e0_bf_then_c0", "e0bfc0", 0, 2},

        // Second byte after E1..EC, EE..EF: 80..BF.
        Case{"e1_then_7f", "e17f80", 0, 1},
        Case{"ec_then_c0", "ecc080", 0, 1},
        Case{"ee_then_7f", "ee7f80", 0, 1},
        Case{"ef_then_c0", "efc080", 0, 1},
        Case{"e2_then_28", "e228a1", 0, 1},
        Case{"e2_82_then_28", "e28228", 0, 2},

        // Second byte after ED: 80..9F (above is a surrogate).
        Case{"ed_then_7f", "ed7f80", 0, 1},
        Case{"surrogate_first", "eda080", 0, 1},
        Case{"surrogate_last", "edbfbf", 0, 1},
        Case{"surrogate_truncated", "eda0", 0, 1},
        Case{"ed_9f_then_c0", "ed9fc0", 0, 2},

        // Second byte after F0: 90..BF (below is overlong).
        Case{"f0_then_80", "f0808080", 0, 1},
        Case{"f0_then_8f", "f08fbfbf", 0, 1},
        Case{"f0_then_c0", "f0c08080", 0, 1},
        Case{"f0_9f_then_28", "f09f28", 0, 2},
        Case{"f0_9f_98_then_28", "f09f9828", 0, 3},
        Case{"f0_9f_98_then_lead", "f09f98f0", 0, 3},

        // Second byte after F1..F3: 80..BF.
        Case{"f1_then_7f", "f17f8080", 0, 1},
        Case{"f3_then_c0", "f3c08080", 0, 1},

        // Second byte after F4: 80..8F (above is past U+10FFFF).
        Case{"f4_then_7f", "f47f8080", 0, 1},
        Case{"f4_then_90", "f4908080", 0, 1},
        Case{"f4_then_bf", "f4bfbfbf", 0, 1},
        Case{"f4_90_truncated", "f490", 0, 1},

        // Cut short after every acceptable prefix.
        Case{"cut_2_of_2", "c3", 0, INCOMPLETE},
        Case{"cut_1_of_3", "e2", 0, INCOMPLETE},
        Case{"cut_2_of_3", "6162e282", 2, INCOMPLETE},
        Case{"cut_e0_a0", "e0a0", 0, INCOMPLETE},
        Case{"cut_ed_9f", "ed9f", 0, INCOMPLETE},
        Case{"cut_1_of_4", "f0", 0, INCOMPLETE},
        Case{"cut_2_of_4", "f09f", 0, INCOMPLETE},
        Case{"cut_3_of_4", "f09f98", 0, INCOMPLETE},
        Case{"cut_f4_8f_bf", "f48fbf", 0, INCOMPLETE},
        Case{"cut_after_valid", "c3a9f09f98", 2, INCOMPLETE},
        // Not at the end: the same prefixes followed by a byte that does not fit.
        Case{"short_2_then_ascii", "c361", 0, 1},
        Case{"short_3_then_ascii", "e28261", 0, 2},
        Case{"short_4_then_lead", "f09f98c3a9", 0, 3}),
    [](const ::testing::TestParamInfo<Case>& param_info) { return std::string(param_info.param.name); });

// ---------------------------------------------------------------------------
// Faults placed after every count of characters of some text, so each stage
// (the ASCII block scan, the 16-byte automaton blocks, the tail) has to hand
// over at the exact byte, including across block edges.

struct Filler {
  const char* name;
  const char* hex;  // one repetition: whole characters
};

const Filler FILLERS[] = {
    {"ascii", "61"},
    {"two_byte", "c3a9"},
    {"three_byte", "e282ac"},
    {"four_byte", "f09f9880"},
    {"mixed", "61c3a9e282acf09f9880"},
};

struct Fault {
  const char* name;
  const char* hex;
  std::size_t offset;            // where the error starts, from the fault's first byte
  std::uint8_t length_followed;  // error length when more text follows
  std::uint8_t length_at_end;    // error length when the input ends right after
};

const Fault FAULTS[] = {
    {"ff", "ff", 0, 1, 1},
    {"lone_continuation", "80", 0, 1, 1},
    {"overlong", "c0af", 0, 1, 1},
    {"surrogate", "eda080", 0, 1, 1},
    {"third_byte", "e282", 0, 2, INCOMPLETE},
    {"fourth_byte", "f09f98", 0, 3, INCOMPLETE},
    {"lead_alone", "c3", 0, 1, INCOMPLETE},
    {"after_valid_char", "e282acff", 3, 1, 1},
};

// Every count across the first blocks, then a few far in.
std::vector<std::size_t> fault_positions() {
  std::vector<std::size_t> positions;
  for (std::size_t p = 0; p <= 70; ++p) positions.push_back(p);
  for (std::size_t p : {127, 128, 129, 255, 256, 257, 383, 384, 1000, 4095, 4096, 16383}) {
    positions.push_back(p);
  }
  return positions;
}

void PrintTo(const Filler& f, std::ostream* os) { *os << f.name; }
void PrintTo(const Fault& f, std::ostream* os) { *os << f.name << " [" << f.hex << "]"; }

std::vector<std::uint8_t> repeated(const std::vector<std::uint8_t>& piece, std::size_t times) {
  std::vector<std::uint8_t> out;
  out.reserve(piece.size() * times);
  for (std::size_t k = 0; k < times; ++k) out.insert(out.end(), piece.begin(), piece.end());
  return out;
}

class Utf8FaultInText
    : public ::testing::TestWithParam<std::tuple<Filler, Fault, std::size_t>> {};

TEST_P(Utf8FaultInText, StopsAtTheFaultWhereverItIs) {
  const auto& [filler, fault, trailing] = GetParam();
  const std::vector<std::uint8_t> piece = from_hex(filler.hex);
  const std::vector<std::uint8_t> fault_bytes = from_hex(fault.hex);
  const std::vector<std::uint8_t> after = repeated(piece, trailing);
  const std::uint8_t want_length = trailing == 0 ? fault.length_at_end : fault.length_followed;
  for (const std::size_t count : fault_positions()) {
    std::vector<std::uint8_t> bytes = repeated(piece, count);
    const std::size_t position = bytes.size();
    ASSERT_TRUE(is_utf8(bytes)) << count;
    bytes.insert(bytes.end(), fault_bytes.begin(), fault_bytes.end());
    bytes.insert(bytes.end(), after.begin(), after.end());
    const Utf8Check got = check_utf8(bytes);
    EXPECT_EQ(got.valid_up_to, position + fault.offset) << "after " << count << ": " << describe(got);
    EXPECT_EQ(got.error_length, want_length) << "after " << count << ": " << describe(got);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Positions, Utf8FaultInText,
    ::testing::Combine(::testing::ValuesIn(FILLERS), ::testing::ValuesIn(FAULTS),
                       ::testing::Values(std::size_t{0}, std::size_t{1}, std::size_t{100})),
    [](const auto& param_info) {
      return std::string(std::get<0>(param_info.param).name) + "_" +
             std::get<1>(param_info.param).name + "_then_" +
             std::to_string(std::get<2>(param_info.param));
    });

// Every length around the block sizes (the wide scan starts at 256 bytes), all
// ASCII, and the same with the last byte made non-ASCII: the tail handling must
// neither miss it nor overrun.
TEST(Utf8Ascii, EveryLengthUpTo600) {
  for (std::size_t n = 0; n <= 600; ++n) {
    // Exact-size heap buffers let a sanitizer build catch reads past the end.
    std::vector<std::uint8_t> bytes(n, 'x');
    EXPECT_EQ(check_utf8(bytes).valid_up_to, n) << n;
    EXPECT_TRUE(is_utf8(bytes)) << n;
    if (n == 0) continue;
    bytes.back() = 0x80;
    const Utf8Check got = check_utf8(bytes);
    EXPECT_EQ(got.valid_up_to, n - 1) << n;
    EXPECT_EQ(got.error_length, 1) << n;
  }
}

// ---------------------------------------------------------------------------
// Differential runs against the reference.

std::uint32_t random_scalar(std::mt19937_64& rng) {
  // Pick the encoding length first so long sequences are not drowned out by
  // the sheer number of four-byte values.
  static constexpr std::uint32_t LOW[] = {0, 0x80, 0x800, 0x10000};
  static constexpr std::uint32_t HIGH[] = {0x7F, 0x7FF, 0xFFFF, 0x10FFFF};
  for (;;) {
    const std::size_t k = std::uniform_int_distribution<std::size_t>(0, 3)(rng);
    const std::uint32_t c = std::uniform_int_distribution<std::uint32_t>(LOW[k], HIGH[k])(rng);
    if (is_scalar_value(c)) return c;
  }
}

// Bytes near the edges of the rules, where a wrong table entry would show.
constexpr std::uint8_t EDGE_BYTES[] = {0x00, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF,
                                       0xC0, 0xC1, 0xC2, 0xDF, 0xE0, 0xE1, 0xEC, 0xED,
                                       0xEE, 0xEF, 0xF0, 0xF1, 0xF3, 0xF4, 0xF5, 0xFF};

std::uint8_t random_byte(std::mt19937_64& rng) {
  if (rng() % 2 == 0) return EDGE_BYTES[rng() % std::size(EDGE_BYTES)];
  return static_cast<std::uint8_t>(rng());
}

// UTF-8-ish noise: whole characters, cut characters, stray edge bytes and ASCII
// runs long enough to take the block scan.
std::vector<std::uint8_t> random_utf8ish(std::mt19937_64& rng) {
  std::vector<std::uint8_t> out;
  const std::size_t pieces = rng() % 24;
  std::vector<std::uint8_t> piece;
  for (std::size_t k = 0; k < pieces; ++k) {
    switch (rng() % 5) {
      case 0:
        out.insert(out.end(), rng() % 80, static_cast<std::uint8_t>('A' + rng() % 26));
        break;
      case 1:
      case 2:
        append_encoding(out, random_scalar(rng));
        break;
      case 3:
        piece.clear();
        append_encoding(piece, random_scalar(rng));
        out.insert(out.end(), piece.begin(), piece.begin() + static_cast<std::ptrdiff_t>(rng() % piece.size()));
        break;
      default:
        out.push_back(random_byte(rng));
        break;
    }
  }
  return out;
}

std::vector<std::uint8_t> random_valid_text(std::mt19937_64& rng) {
  std::vector<std::uint8_t> out;
  const std::size_t chars = rng() % 300;
  for (std::size_t k = 0; k < chars; ++k) {
    if (rng() % 3 == 0) {
      append_encoding(out, random_scalar(rng));
    } else {
      out.push_back(static_cast<std::uint8_t>(' ' + rng() % 95));
    }
  }
  return out;
}

::testing::AssertionResult matches_reference(const std::vector<std::uint8_t>& bytes) {
  const Utf8Check want = reference().check(bytes);
  const Utf8Check got = check_utf8(bytes);
  if (got.valid_up_to == want.valid_up_to && got.error_length == want.error_length) {
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure() << "got " << describe(got) << ", want " << describe(want)
                                       << "\ninput " << to_hex(bytes);
}

TEST(Utf8Differential, RandomUtf8ishBytes) {
  std::mt19937_64 rng(0x5EA1'0001);
  for (std::uint64_t round = 0; round < 100000; ++round) {
    ASSERT_TRUE(matches_reference(random_utf8ish(rng))) << "round " << round;
  }
}

TEST(Utf8Differential, ValidTextWithOneMutatedByte) {
  std::mt19937_64 rng(0x5EA1'0002);
  for (std::uint64_t round = 0; round < 50000; ++round) {
    std::vector<std::uint8_t> bytes = random_valid_text(rng);
    ASSERT_TRUE(is_utf8(bytes)) << to_hex(bytes);
    if (bytes.empty()) continue;
    bytes[rng() % bytes.size()] = random_byte(rng);
    ASSERT_TRUE(matches_reference(bytes)) << "round " << round;
  }
}

TEST(Utf8Differential, ValidTextCutAtEveryLength) {
  std::mt19937_64 rng(0x5EA1'0003);
  for (std::uint64_t round = 0; round < 200; ++round) {
    const std::vector<std::uint8_t> text = random_valid_text(rng);
    for (std::size_t n = 0; n <= text.size(); ++n) {
      ASSERT_TRUE(matches_reference({text.begin(), text.begin() + static_cast<std::ptrdiff_t>(n)}))
          << "round " << round << ", cut at " << n;
    }
  }
}

}  // namespace
}  // namespace sealwright
