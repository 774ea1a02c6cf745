// UTF-8 validation by the Unicode standard's well-formedness rules, with the exact
// position and length of the first ill-formed sequence.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace sealwright {

struct Utf8Check {
  // Length of the longest valid prefix: the offset of the first offending byte.
  std::size_t valid_up_to = 0;
  // 0 when the input is valid; 1 to 3 for the bytes taken as an invalid sequence;
  // INCOMPLETE when the input ends inside a sequence that was acceptable so far.
  std::uint8_t error_length = 0;

  static constexpr std::uint8_t INCOMPLETE = 0xFF;
  bool ok() const noexcept { return error_length == 0; }
};

Utf8Check check_utf8(std::span<const std::uint8_t> bytes) noexcept;

inline bool is_utf8(std::span<const std::uint8_t> bytes) noexcept {
  return check_utf8(bytes).ok();
}

}  // namespace sealwright
