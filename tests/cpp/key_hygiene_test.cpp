#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <memory>
#include <new>

#include "crypto/xchacha_backend.h"

namespace sealwright {
namespace {

std::array<std::uint8_t, KEY_BYTES> pattern_key() {
  std::array<std::uint8_t, KEY_BYTES> key;
  for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(0xA0 + i);
  return key;
}

TEST(KeyHygiene, MovedFromXChaChaKeyIsWiped) {
  const auto bytes = pattern_key();
  xchacha_backend::Key source(bytes);
  xchacha_backend::Key moved(std::move(source));
  EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), moved.data()));
  EXPECT_TRUE(std::all_of(source.data(), source.data() + KEY_BYTES, [](std::uint8_t b) { return b == 0; }));
}

// The key lives in storage we own, so that storage can be read once the key's
// lifetime has ended: it must hold no key byte any more.
TEST(KeyHygiene, DestroyedXChaChaKeyLeavesZeros) {
  alignas(xchacha_backend::Key) std::byte storage[sizeof(xchacha_backend::Key)];
  const auto bytes = pattern_key();
  auto* key = new (storage) xchacha_backend::Key(bytes);
  ASSERT_TRUE(std::equal(bytes.begin(), bytes.end(), key->data()));
  std::destroy_at(key);
  EXPECT_TRUE(std::all_of(std::begin(storage), std::end(storage), [](std::byte b) { return b == std::byte{0}; }));
}

}  // namespace
}  // namespace sealwright
