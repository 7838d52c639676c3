/*
 * Checks relay::OwnerBindings, which ties each ID to the owner secret that first claimed it and
 * answers every claim with granted, ownedByAnother or refusedForNow. Bindings can be kept in a
 * state file that is read back on open, and a damaged file makes open fail. New bindings are
 * limited per source address within a time window, and in total.
 */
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

// Opens bindings, records a test failure with the error text when open fails, and returns nullptr
// in that case so callers can stop with ASSERT_TRUE.
std::unique_ptr<OwnerBindings> open(const std::string& stateFile, relay::BindingLimits limits = {}) {
  auto bindings = OwnerBindings::open(stateFile, limits);
  EXPECT_TRUE(bindings) << bindings.error().text();
  return bindings ? std::move(*bindings) : nullptr;
}

TEST(RelayOwnerBindings, FirstOwnerKeepsTheID) {
  auto bindings = open("");
  ASSERT_TRUE(bindings);
  EXPECT_EQ(bindings->claim(id, owner, "127.0.0.1"), relay::Claim::granted);
  EXPECT_EQ(bindings->claim(id, otherOwner, "127.0.0.1"), relay::Claim::ownedByAnother);
  // A repeated claim by the same owner is granted again.
  EXPECT_EQ(bindings->claim(id, owner, "127.0.0.1"), relay::Claim::granted);
  EXPECT_EQ(bindings->claim("000000000001", otherOwner, "127.0.0.1"), relay::Claim::granted);  // other IDs are independent
}

TEST(RelayOwnerBindings, StateFileIsPrivateAndOutlivesTheRelay) {
  TempDir dir;
  std::string file = dir / "state/bindings.json";
  std::filesystem::create_directories(dir.path() / "state");
  {
    auto bindings = open(file);
    ASSERT_TRUE(bindings);
    ASSERT_EQ(bindings->claim(id, owner, "127.0.0.1"), relay::Claim::granted);
  }
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  // Only the owner's read and write permission bits may be set.
  EXPECT_EQ(st.st_mode & 0777, 0600);
  // No ".tmp" file may be left beside the state file.
  EXPECT_FALSE(std::filesystem::exists(file + ".tmp"));

  auto reopened = open(file);
  ASSERT_TRUE(reopened);
  EXPECT_EQ(reopened->claim(id, otherOwner, "127.0.0.1"), relay::Claim::ownedByAnother);
  EXPECT_EQ(reopened->claim(id, owner, "127.0.0.1"), relay::Claim::granted);
}

TEST(RelayOwnerBindings, MissingStateFileStartsEmpty) {
  TempDir dir;
  auto bindings = open(dir / "none.json");
  ASSERT_TRUE(bindings);
  EXPECT_EQ(bindings->claim(id, otherOwner, "127.0.0.1"), relay::Claim::granted);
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

TEST(RelayOwnerBindings, NewBindingsAreBoundedPerAddressAndInAll) {
  auto bindings = open("", relay::BindingLimits{.maxBindings = 5, .newPerSource = 3, .window = std::chrono::seconds(60)});
  ASSERT_TRUE(bindings);
  // For n below 10 this gives twelve digits, for example "000000000003".
  auto idNumber = [](int n) { return "00000000000" + std::to_string(n); };
  for (int i = 0; i < 3; ++i) EXPECT_EQ(bindings->claim(idNumber(i), owner, "10.0.0.1"), relay::Claim::granted) << i;
  EXPECT_EQ(bindings->claim(idNumber(3), owner, "10.0.0.1"), relay::Claim::refusedForNow) << "a fourth from one address";
  EXPECT_EQ(bindings->claim(idNumber(0), owner, "10.0.0.1"), relay::Claim::granted) << "bound IDs are not new";
  EXPECT_EQ(bindings->claim(idNumber(3), owner, "10.0.0.2"), relay::Claim::granted);
  EXPECT_EQ(bindings->claim(idNumber(4), owner, "10.0.0.3"), relay::Claim::granted);
  EXPECT_EQ(bindings->claim(idNumber(5), owner, "10.0.0.4"), relay::Claim::refusedForNow) << "past the total";
  EXPECT_EQ(bindings->claim(idNumber(4), otherOwner, "10.0.0.4"), relay::Claim::ownedByAnother);
}

}  // namespace
