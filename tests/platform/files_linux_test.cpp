/*
 * Checks the Linux file helpers in a temporary folder. Folders are made at every missing level
 * with owner-only access, and a private file gets owner read-write and reads back. A missing
 * file's error is told apart from that of a folder read as a file.
 */
#include "platform/files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/temp_dir.h"

namespace {

using testing_support::TempDir;

mode_t modeOf(const std::string& path) {
  struct stat st {};
  ::stat(path.c_str(), &st);
  return st.st_mode & 0777;
}

TEST(Files, PrivateFoldersAtEveryLevel) {
  TempDir d;
  ASSERT_FALSE(platform::makePrivateDirs(d / "a/b/c"));
  EXPECT_EQ(modeOf(d / "a"), 0700u);
  EXPECT_EQ(modeOf(d / "a/b/c"), 0700u);
  EXPECT_FALSE(platform::makePrivateDirs(d / "a/b/c")) << "an existing folder is fine";
}

TEST(Files, PrivateFileIsWrittenAndReadBack) {
  TempDir d;
  ASSERT_FALSE(platform::writePrivateFile(d / "f", "secret"));
  EXPECT_EQ(modeOf(d / "f"), 0600u);
  auto back = platform::readFile(d / "f");
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, "secret");
}

TEST(Files, MissingFilesAreToldApartFromUnreadableOnes) {
  TempDir d;
  auto missing = platform::readFile(d / "nothing");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().is(platform::ErrNotExist));
  auto folder = platform::readFile(d.path().string());
  ASSERT_FALSE(folder);
  EXPECT_FALSE(folder.error().is(platform::ErrNotExist));
}

}  // namespace
