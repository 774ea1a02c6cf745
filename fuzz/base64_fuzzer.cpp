// Every Base64 kernel against a plain reference codec written for clarity, not
// speed: the input is decoded as text (same verdict, same bytes, and what decodes
// re-encodes to the very same text, which is what canonical means), then encoded
// as bytes (same text, and it decodes back). Output buffers are heap blocks of the
// exact documented size, so a kernel writing one byte too many is caught.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "codec/base64.h"
#include "codec/base64_kernels.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using namespace sealwright::base64;

constexpr std::string_view ALPHABET =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

std::string reference_encode(std::span<const std::uint8_t> in) {
  std::string out;
  for (std::size_t i = 0; i < in.size(); i += 3) {
    const std::size_t take = std::min<std::size_t>(3, in.size() - i);
    std::uint32_t group = 0;
    for (std::size_t k = 0; k < 3; ++k) group = group << 8 | (k < take ? in[i + k] : 0);
    for (std::size_t k = 0; k < 4; ++k) {
      out += k <= take ? ALPHABET[group >> (18 - 6 * k) & 63] : '=';
    }
  }
  return out;
}

// Strict: length a multiple of 4, alphabet characters only, "=" only as the last
// one or two characters of the text, and the bits the pads leave over all zero.
std::optional<Bytes> reference_decode(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  Bytes out;
  for (std::size_t g = 0; g < text.size(); g += 4) {
    std::size_t pads = 0;
    if (g + 4 == text.size() && text[g + 3] == '=') pads = text[g + 2] == '=' ? 2 : 1;
    std::uint32_t group = 0;
    for (std::size_t k = 0; k < 4; ++k) {
      std::uint32_t value = 0;
      if (k < 4 - pads) {
        const std::size_t at = ALPHABET.find(text[g + k]);
        if (at == std::string_view::npos) return std::nullopt;
        value = static_cast<std::uint32_t>(at);
      }
      group = group << 6 | value;
    }
    const std::uint8_t bytes[3] = {static_cast<std::uint8_t>(group >> 16),
                                   static_cast<std::uint8_t>(group >> 8),
                                   static_cast<std::uint8_t>(group)};
    // The first byte the pads stand for must be zero; it holds the leftover bits.
    if (pads > 0 && bytes[3 - pads] != 0) return std::nullopt;
    out.insert(out.end(), bytes, bytes + 3 - pads);
  }
  return out;
}

[[noreturn]] void fail(const char* what, std::string_view kernel) {
  std::fprintf(stderr, "base64: %s (kernel %.*s)\n", what, static_cast<int>(kernel.size()),
               kernel.data());
  std::abort();
}

struct Codec {
  std::string_view name;
  void (*encode)(detail::Kernel, std::span<const std::uint8_t>, char*);
  std::optional<std::size_t> (*decode)(detail::Kernel, std::string_view, std::uint8_t*);
  detail::Kernel kernel;
};

// Each available kernel directly, and the public entry points through the dispatch.
const std::vector<Codec>& codecs() {
  static const std::vector<Codec> all = [] {
    std::vector<Codec> out;
    for (detail::Kernel k : detail::ALL_KERNELS) {
      if (!detail::kernel_available(k)) continue;
      out.push_back({detail::kernel_name(k),
                     [](detail::Kernel kk, std::span<const std::uint8_t> in, char* o) {
                       detail::encode_with(kk, in, o);
                     },
                     [](detail::Kernel kk, std::string_view in, std::uint8_t* o) {
                       return detail::decode_with(kk, in, o);
                     },
                     k});
    }
    out.push_back(
        {"dispatch",
         [](detail::Kernel, std::span<const std::uint8_t> in, char* o) { encode(in, o); },
         [](detail::Kernel, std::string_view in, std::uint8_t* o) { return decode(in, o); },
         detail::Kernel::Scalar});
    return out;
  }();
  return all;
}

std::optional<Bytes> decode_exact(const Codec& c, std::string_view text) {
  const std::size_t room = decoded_capacity(text.size());
  const auto buffer = std::make_unique<std::uint8_t[]>(room);
  const auto size = c.decode(c.kernel, text, buffer.get());
  if (!size) return std::nullopt;
  if (*size > room) fail("decoded size beyond the room it was given", c.name);
  return Bytes(buffer.get(), buffer.get() + *size);
}

std::string encode_exact(const Codec& c, std::span<const std::uint8_t> bytes) {
  const std::size_t length = encoded_length(bytes.size());
  const auto buffer = std::make_unique<char[]>(length);
  c.encode(c.kernel, bytes, buffer.get());
  return std::string(buffer.get(), length);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::span<const std::uint8_t> bytes(data, size);
  const std::optional<Bytes> want_bytes = reference_decode(text);
  const std::string want_text = reference_encode(bytes);
  if (want_text.size() != encoded_length(size)) fail("encoded_length disagrees", "reference");

  for (const Codec& c : codecs()) {
    const std::optional<Bytes> got = decode_exact(c, text);
    if (got.has_value() != want_bytes.has_value()) {
      fail(got ? "accepted text the reference refuses" : "refused text the reference accepts",
           c.name);
    }
    if (got) {
      if (*got != *want_bytes) fail("decoded to other bytes than the reference", c.name);
      if (encode_exact(c, *got) != text)
        fail("accepted text is not the encoding of its bytes", c.name);
    }

    if (encode_exact(c, bytes) != want_text)
      fail("encoded to other text than the reference", c.name);
    const std::optional<Bytes> back = decode_exact(c, want_text);
    if (!back || !std::equal(back->begin(), back->end(), bytes.begin(), bytes.end())) {
      fail("its own encoding does not decode back", c.name);
    }
  }
  return 0;
}
