#include "relay/owner_bindings.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "support/temp_dir.h"

namespace {

using relay::OwnerBindings;
using testing_support::TempDir;

const std::string id = "123456789012";
const std::string owner = "0123456789abcdef0123456789abcdef";
const std::string otherOwner = "fedcba9876543210fedcba9876543210";

std::unique_ptr<OwnerBindings> open(const std::string& stateFile) {
  auto bindings = OwnerBindings::open(stateFile);
  EXPECT_TRUE(bindings) << bindings.error().text();
  return bindings ? std::move(*bindings) : nullptr;
}

TEST(RelayOwnerBindings, FirstOwnerKeepsTheID) {
  auto bindings = open("");
  ASSERT_TRUE(bindings);
  EXPECT_TRUE(bindings->claim(id, owner));
  EXPECT_FALSE(bindings->claim(id, otherOwner));
  EXPECT_TRUE(bindings->claim(id, owner));
  EXPECT_TRUE(bindings->claim("000000000001", otherOwner));  // other IDs are independent
}

TEST(RelayOwnerBindings, StateFileIsPrivateAndOutlivesTheRelay) {
  TempDir dir;
  std::string file = dir / "state/bindings.json";
  std::filesystem::create_directories(dir.path() / "state");
  {
    auto bindings = open(file);
    ASSERT_TRUE(bindings);
    ASSERT_TRUE(bindings->claim(id, owner));
  }
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600);
  EXPECT_FALSE(std::filesystem::exists(file + ".tmp"));

  auto reopened = open(file);
  ASSERT_TRUE(reopened);
  EXPECT_FALSE(reopened->claim(id, otherOwner));
  EXPECT_TRUE(reopened->claim(id, owner));
}

TEST(RelayOwnerBindings, MissingStateFileStartsEmpty) {
  TempDir dir;
  auto bindings = open(dir / "none.json");
  ASSERT_TRUE(bindings);
  EXPECT_TRUE(bindings->claim(id, otherOwner));
}

TEST(RelayOwnerBindings, DamagedStateFileIsRefusedRatherThanForgotten) {
  TempDir dir;
  std::string file = dir / "state.json";
  for (const char* content : {
           "{\"123456789012\":", "[]", R"({"123456789012":5})", R"({"12345678901":"0123456789abcdef0123456789abcdef"})",
           R"({"123456789012":"0123456789ABCDEF0123456789ABCDEF"})"}) {
    testing_support::writeAll(file, content);
    EXPECT_FALSE(OwnerBindings::open(file)) << content;
  }
}

}  // namespace
