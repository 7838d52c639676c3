#include "secure/secret_bytes.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <memory>
#include <new>

#include "secure/cpace.h"

namespace {

// The storage a key lived in holds nothing of it once the key has gone.
TEST(SecretBytes, LeaveZerosBehind) {
  alignas(secure::Key) std::byte storage[sizeof(secure::Key)];
  auto* key = new (storage) secure::Key{};
  key->fill(0xA5);
  std::destroy_at(key);
  for (std::byte b : storage) EXPECT_EQ(b, std::byte{0});
}

}  // namespace
