// Private files on Windows, on the real file system: reads, writes, folders, and the check that an
// opened file is a disk file and not a pipe or a device.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "platform/files.h"
#include "support/temp_dir.h"

namespace {

using testing_support::TempDir;

// The file's content, or the error's text.
std::string contentOf(const std::string& path) {
  // Success and failure are folded into one string, so a comparison against content also prints
  // the error's text when the read fails.
  auto data = platform::readFile(path);
  return data ? *data : data.error().text();
}

TEST(WinFiles, PrivateFileIsCreatedOnceWrittenAndReadBack) {
  TempDir d;
  // writePrivateFile returns an error that is false on success; the embedded NUL checks that all
  // 12 bytes are kept, not a C string.
  ASSERT_FALSE(platform::writePrivateFile(d / "f", std::string("secret\0bytes", 12)));
  auto back = platform::readFile(d / "f");
  ASSERT_TRUE(back) << back.error().text();
  EXPECT_EQ(*back, std::string("secret\0bytes", 12));
  // A shorter rewrite must truncate: no tail of "secret\0bytes" may be left after "shorter".
  ASSERT_FALSE(platform::writePrivateFile(d / "f", "shorter"));
  EXPECT_EQ(contentOf(d / "f"), "shorter");

  auto created = platform::createPrivateFile(d / "new");
  ASSERT_TRUE(created) << created.error().text();
  std::fputs("written", created->get());  // unbuffered: on disk at once
  // While the handle is held, a read must not see the content: it either fails or differs, and
  // with contentOf a failure's text is what gets compared.
  EXPECT_NE(contentOf(d / "new"), "written") << "nobody else opens it while it is being written";
  // Closing the handle lets the same read succeed.
  created->reset();
  EXPECT_EQ(contentOf(d / "new"), "written");
  // createPrivateFile fails on a path that already exists, including one it made itself.
  EXPECT_FALSE(platform::createPrivateFile(d / "new")) << "an existing file is never reused";
}

TEST(WinFiles, MissingFilesAreToldApartFromOtherFailures) {
  TempDir d;
  // Both a missing file and a file under a missing folder must be reported as ErrNotExist.
  for (const std::string& path : {d / "nothing", d / "no folder\\nothing"}) {
    auto missing = platform::readFile(path);
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().is(platform::ErrNotExist)) << missing.error().text();
  }
  // A folder cannot be read as a file, but that failure must not be mistaken for a missing file.
  auto folder = platform::readFile(d.path().string());
  ASSERT_FALSE(folder);
  EXPECT_FALSE(folder.error().is(platform::ErrNotExist));
}

TEST(WinFiles, FoldersAtEveryLevelAndAFileInTheWay) {
  TempDir d;
  // One call makes every missing level of a\b\c.
  ASSERT_FALSE(platform::makePrivateDirs(d / "a\\b\\c"));
  EXPECT_TRUE(GetFileAttributesW((d.path() / "a" / "b" / "c").wstring().c_str()) & FILE_ATTRIBUTE_DIRECTORY);
  EXPECT_FALSE(platform::makePrivateDirs(d / "a/b/c")) << "an existing folder is fine, either separator";
  ASSERT_FALSE(platform::writePrivateFile(d / "file", "x"));
  // A plain file where a folder should be gives an error whose text says it is not a folder.
  util::Error e = platform::makePrivateDirs(d / "file");
  ASSERT_TRUE(e);
  EXPECT_NE(e.text().find("não é uma pasta"), std::string::npos) << e.text();
}

TEST(WinFiles, OnlyDiskFilesAreOpenedAsRegularFiles) {
  TempDir d;
  ASSERT_FALSE(platform::writePrivateFile(d / "disk", "12345"));
  auto disk = platform::openRegularFile(d / "disk");
  ASSERT_TRUE(disk) << disk.error().text();
  EXPECT_EQ(disk->size, 5u);
  char buf[8]{};
  EXPECT_EQ(std::fread(buf, 1, sizeof buf, disk->file.get()), 5u);
  EXPECT_STREQ(buf, "12345");

  // A pipe someone serves: refused at once instead of read until the other side writes.
  const std::string pipeName = "\\\\.\\pipe\\brevanta-files-test-" + std::to_string(GetCurrentProcessId());
  // One pipe instance, created and never connected, so a read from it would block.
  HANDLE server = CreateNamedPipeA(pipeName.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE, 1, 4096, 4096, 0, nullptr);
  ASSERT_NE(server, INVALID_HANDLE_VALUE);
  // A named pipe, the NUL device and its device-path form must all fail as ErrNotRegular.
  for (const std::string& path : {pipeName, std::string("NUL"), std::string("\\\\.\\NUL")}) {
    auto other = platform::openRegularFile(path);
    ASSERT_FALSE(other) << path;
    EXPECT_TRUE(other.error().is(platform::ErrNotRegular)) << path << ": " << other.error().text();
  }
  CloseHandle(server);
}

}  // namespace
