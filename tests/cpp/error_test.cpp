/*
 * Checks that message() gives a fixed text for each SealwrightError kind. The kinds are cast from
 * the integers 0 to ERROR_KINDS - 1, so the table below must list the texts in the enum's declared
 * order.
 */
#include <gtest/gtest.h>

#include <string_view>

#include "error.h"
#include "testing/hooks.h"

namespace sealwright {
namespace {

using testing::ERROR_KINDS;

TEST(SealwrightErrorMessages, AreTheFixedTextsInDeclaredOrder) {
  constexpr std::string_view expected[] = {
      "the key or key_env must be passed",
      "the value of key_env is invalid",
      "key and key_env were both provided \xe2\x80\x94 pass exactly one",
      "invalid token",
      "the data has been modified",
      "token has expired",
      "expires_at must be greater than zero \xe2\x80\x94 pass None for no expiry",
      "token was not minted for the expected purpose",
      "purpose must not be empty \xe2\x80\x94 pass None for the default instead",
      "purpose exceeds the 255-byte limit",
      "plaintext exceeds the 16384-byte limit",
      "decrypted data was not valid UTF-8",
      "base64 is invalid",
      "operating system randomness is unavailable",
  };
  // Ties the table's length to ERROR_KINDS, so adding or removing a kind without changing the
  // texts fails at compile time.
  static_assert(std::size(expected) == ERROR_KINDS);
  for (int kind = 0; kind < ERROR_KINDS; ++kind) {
    EXPECT_EQ(message(static_cast<SealwrightError>(kind)), expected[kind]) << "kind " << kind;
  }
}

}  // namespace
}  // namespace sealwright
