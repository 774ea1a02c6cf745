/*
 * Encodes and decodes the context header laid out in aad.h. to_bytes writes the version, the
 * big-endian expiry, the purpose length and the purpose into an inline buffer. view_bytes checks
 * input in the order the header lists and borrows the purpose from the input. from_bytes runs
 * view_bytes and copies the purpose into an owning string.
 */
#include "aad.h"

#include <bit>
#include <cstring>

#include "codec/utf8.h"

namespace sealwright::aad {

ContextBytes Context::to_bytes(std::uint64_t expires_at, std::string_view purpose) noexcept {
  ContextBytes out;
  std::uint8_t* p = out.data_.data();
  p[0] = CONTEXT_VERSION;
  // Little-endian hosts swap the bytes so the stored form is always big-endian; an expiry of 1 is
  // stored as seven zero bytes then 01.
  const std::uint64_t big_endian =
      std::endian::native == std::endian::big ? expires_at : std::byteswap(expires_at);
  std::memcpy(p + 1, &big_endian, sizeof big_endian);
  // Fits in one byte only because the caller keeps purpose.size() at or below MAX_PURPOSE_BYTES.
  p[9] = static_cast<std::uint8_t>(purpose.size());
  std::memcpy(p + CONTEXT_HEADER_BYTES, purpose.data(), purpose.size());
  out.size_ = CONTEXT_HEADER_BYTES + purpose.size();
  return out;
}

std::optional<ContextView> Context::view_bytes(std::span<const std::uint8_t> bytes) noexcept {
  if (bytes.empty() || bytes[0] != CONTEXT_VERSION) return std::nullopt;
  if (bytes.size() < CONTEXT_HEADER_BYTES) return std::nullopt;
  const std::size_t purpose_size = bytes[9];
  const auto purpose = bytes.subspan(CONTEXT_HEADER_BYTES);
  // A short purpose is rejected before the UTF-8 check runs, and trailing bytes only after it.
  if (purpose.size() < purpose_size) return std::nullopt;
  if (!is_utf8(purpose.first(purpose_size))) return std::nullopt;
  if (purpose.size() != purpose_size) return std::nullopt;

  ContextView view;
  // Rebuilds the big-endian expiry one byte at a time; bytes 00 00 00 00 00 00 01 00 give 256.
  for (int i = 0; i < 8; ++i) view.expires_at = view.expires_at << 8 | bytes[1 + i];
  view.purpose = {reinterpret_cast<const char*>(purpose.data()), purpose_size};
  return view;
}

std::optional<Context> Context::from_bytes(std::span<const std::uint8_t> bytes) {
  const std::optional<ContextView> view = view_bytes(bytes);
  if (!view) return std::nullopt;
  return Context{view->expires_at, std::string(view->purpose)};
}

}  // namespace sealwright::aad
