// Folder listings as the viewer receives them: the starting points, which entries show and in
// which order, the parent folder, and the answer for a folder that cannot be read.
#include "agent/fs.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include "platform/fake/fake_system_info.h"
#include "support/temp_dir.h"
#include "util/rfc3339.h"

namespace {

namespace fs = std::filesystem;
using testing_support::TempDir;
using testing_support::writeAll;

// Parses the reply so tests can check single fields instead of the whole text.
nlohmann::json listing(const std::string& path, platform::SystemInfo& sys) {
  return nlohmann::json::parse(brevanta::listingJSON(path, sys));
}

// Entry names in the order the reply lists them.
std::vector<std::string> names(const nlohmann::json& reply) {
  std::vector<std::string> out;
  for (const auto& e : reply.at("entries")) out.push_back(e.at("name"));
  return out;
}

TEST(FsList, StartingPointsAreTheUsualFoldersThatExistThenTheDisks) {
  TempDir home;
  fs::create_directory(home / "Desktop");
  fs::create_directory(home / "Downloads");  // no Documents
  fs::create_directory(home / "disk2");
  writeAll(home / "disk3", "a file, not a folder");
  platform::FakeSystemInfo sys;
  sys.home = home.path().string();
  // One root is a folder and one is a plain file; only the folder shows up as a disk entry.
  sys.roots = {"/", home / "disk2", home / "disk3"};

  const std::string h = home.path().string();
  // Starting points come in a fixed order: Desktop, Downloads, the home folder, then each root
  // that is a folder. Each carries a zero modification time. Documents is absent because it does
  // not exist.
  std::string expected =
      R"({"action":"list","entries":[)"
      R"({"name":"Área de Trabalho","path":")" + h + R"(/Desktop","dir":true,"mod":"0001-01-01T00:00:00Z"},)"
      R"({"name":"Downloads","path":")" + h + R"(/Downloads","dir":true,"mod":"0001-01-01T00:00:00Z"},)"
      R"({"name":"Pasta do usuário","path":")" + h + R"(","dir":true,"mod":"0001-01-01T00:00:00Z"},)"
      R"({"name":"Disco /","path":"/","dir":true,"mod":"0001-01-01T00:00:00Z"},)"
      R"({"name":"Disco )" + h + R"(/disk2","path":")" + h + R"(/disk2","dir":true,"mod":"0001-01-01T00:00:00Z"}],)"
      R"("path":"","type":"fs"})";
  // The reply for the starting points has no parent key at all.
  EXPECT_EQ(brevanta::listingJSON("", sys), expected) << "no parent for the starting points";
}

TEST(FsList, WithoutAHomeFolderOnlyTheDisksRemain) {
  platform::FakeSystemInfo sys;
  sys.home.clear();
  sys.roots = {"/"};
  EXPECT_EQ(names(listing("", sys)), std::vector<std::string>{"Disco /"});
}

TEST(FsList, EntriesCarryTheirKindSizeAndLocalModificationTime) {
  TempDir dir;
  fs::create_directory(dir / "Sub");
  writeAll(dir / "a.txt", "abc");
  writeAll(dir / "empty.txt", "");
  // A time with nanoseconds, so the check on mod also proves that no precision is lost.
  auto when = std::chrono::sys_days{std::chrono::year{2024} / 5 / 6} + std::chrono::hours{7} +
              std::chrono::minutes{8} + std::chrono::seconds{9} + std::chrono::nanoseconds{123456789};
  fs::last_write_time(dir / "a.txt", std::chrono::file_clock::from_sys(when));

  platform::FakeSystemInfo sys;
  auto reply = listing(dir.path().string(), sys);
  // Folders come first, so Sub is entry 0, followed by the files in name order.
  ASSERT_EQ(reply.at("entries").size(), 3u) << reply.dump();
  const auto& sub = reply["entries"][0];
  const auto& a = reply["entries"][1];
  const auto& empty = reply["entries"][2];
  EXPECT_EQ(sub.at("name"), "Sub");
  EXPECT_EQ(sub.at("path"), dir / "Sub");
  EXPECT_EQ(sub.at("dir"), true);
  EXPECT_FALSE(sub.contains("size")) << "folders have no size";
  EXPECT_EQ(a.at("dir"), false);
  EXPECT_EQ(a.at("size"), 3);
  EXPECT_EQ(util::parseRFC3339(a.at("mod").get<std::string>()), when) << a.at("mod");
  // An empty file omits size just as a folder does, but still carries mod.
  EXPECT_FALSE(empty.contains("size")) << "a zero size is left out";
  EXPECT_TRUE(util::parseRFC3339(empty.at("mod").get<std::string>()));
}

TEST(FsList, LeavesOutHiddenFilesShellClutterLinksAndPipes) {
  TempDir dir;
  fs::create_directory(dir / "sub");
  fs::create_directory(dir / ".git");
  for (const char* name :
       {"a.txt", ".gitignore", "Thumbs.DB", "thumbs.db", "desktop.ini", "DESKTOP.INI", "thumbs.db.bak"})
    writeAll(dir / name, "x");
  // Links to files and links to folders are both dropped, and so is the named pipe.
  fs::create_symlink(dir / "a.txt", dir / "link-to-file");
  fs::create_directory_symlink(dir / "sub", dir / "link-to-folder");
  ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);

  platform::FakeSystemInfo sys;
  // Dot names are dropped whether they are folders or files, and Thumbs.db and desktop.ini in any
  // letter case. thumbs.db.bak stays because the match is on the whole name.
  EXPECT_EQ(names(listing(dir.path().string(), sys)), (std::vector<std::string>{"sub", "a.txt", "thumbs.db.bak"}));
}

TEST(FsList, KeepsTheFirst2000ByteOrderedNamesThenPutsFoldersFirstIgnoringCase) {
  // Upper-case names come first in byte order: the 1250 "F" names and the first 750 "f" names
  // make the cut, and the final order then mixes both cases.
  TempDir dir;
  for (int i = 0; i < 2500; ++i) {
    // Odd i gives an upper-case F name and even i a lower-case f name, with four digits, so F
    // sorts before f in byte order.
    std::string name = fmt::format("{}{:04}", i % 2 ? 'F' : 'f', i);
    // Only even i can be a multiple of ten, so every folder has a lower-case name.
    if (i % 10 == 0) fs::create_directory(dir / name);
    else writeAll(dir / name, "");
  }
  // ".hidden" and "Thumbs.db" both sort before the lower-case names. The expected list only holds
  // if skipped entries are dropped before the 2000-name cut, not counted in it.
  for (const char* skipped : {".hidden", "Thumbs.db"}) writeAll(dir / skipped, "");

  std::vector<std::string> expectedFolders, expectedFiles;
  // The lower-case names that make the cut are f0000 to f1498, so every name below 1500 is kept,
  // and below that every F name too.
  for (int i = 0; i < 1500; ++i) {
    std::string name = fmt::format("{}{:04}", i % 2 ? 'F' : 'f', i);
    (i % 10 == 0 ? expectedFolders : expectedFiles).push_back(name);
  }
  // The remaining kept names are the upper-case files from F1501 to F2499. In case-blind order
  // they come after every name below 1500.
  for (int i = 1501; i < 2500; i += 2) expectedFiles.push_back(fmt::format("F{:04}", i));
  std::vector<std::string> expected = expectedFolders;
  expected.insert(expected.end(), expectedFiles.begin(), expectedFiles.end());

  platform::FakeSystemInfo sys;
  auto got = names(listing(dir.path().string(), sys));
  ASSERT_EQ(got.size(), brevanta::maxListing);
  EXPECT_EQ(got, expected);
}

TEST(FsList, AnEmptyFolderHasAnEmptyList) {
  TempDir dir;
  fs::create_directory(dir / "empty");
  platform::FakeSystemInfo sys;
  // An empty folder still answers with an empty entries array and its parent.
  EXPECT_EQ(brevanta::listingJSON(dir / "empty", sys),
            R"({"action":"list","entries":[],"parent":")" + dir.path().string() + R"(","path":")" + (dir / "empty") +
                R"(","type":"fs"})");
}

TEST(FsList, ParentIsTheFolderAboveTheCleanedPath) {
  TempDir dir;
  fs::create_directories(dir / "a/b");
  const std::string d = dir.path().string();
  const struct {
    std::string sent;
    std::string parent;
  } cases[] = {
      {"/", ""},
      {d + "/a", d},
      {d + "/a/", d},
      {d + "/a/b/..", d},
      {d + "/./a//b", d + "/a"},
      {".", ""},
  };
  platform::FakeSystemInfo sys;
  for (const auto& c : cases) {
    auto reply = listing(c.sent, sys);
    EXPECT_EQ(reply.at("action"), "list") << c.sent;
    EXPECT_EQ(reply.at("parent"), c.parent) << c.sent;
    // The path field echoes what was sent, not the cleaned form.
    EXPECT_EQ(reply.at("path"), c.sent) << "the path as sent";
  }
}

TEST(FsList, EntryPathsJoinTheCleanedFolderAndTheName) {
  TempDir dir;
  fs::create_directories(dir / "a/b");
  platform::FakeSystemInfo sys;
  // Cleans to dir/a, whose only entry b is joined onto that cleaned folder.
  auto reply = listing(dir / "a/./b/../", sys);
  ASSERT_EQ(reply.at("entries").size(), 1u);
  EXPECT_EQ(reply["entries"][0].at("path"), dir / "a/b");
}

TEST(FsList, AFolderThatCannotBeReadIsAnError) {
  TempDir dir;
  writeAll(dir / "file.txt", "not a folder");
  platform::FakeSystemInfo sys;
  // A missing path and a path to a file get the same error reply, with the path as sent and no
  // entries.
  for (const std::string& path : {dir / "missing", dir / "file.txt"})
    EXPECT_EQ(brevanta::listingJSON(path, sys),
              R"({"action":"error","error":"não foi possível abrir a pasta","path":")" + path + R"(","type":"fs"})");
}

// Network shares and device paths are never opened, not even where the system would read them
// as a local folder ("//tmp" is "/tmp" here).
TEST(FsList, NetworkAndDevicePathsAreRefusedUnopened) {
  TempDir dir;
  platform::FakeSystemInfo sys;
  for (const std::string& path : {"/" + dir.path().string(), std::string(R"(\\127.0.0.2\x)"), std::string("//host/share"),
                                  std::string(R"(\\?\UNC\host\x)"), std::string(R"(\\.\pipe\x)"), std::string("/\\x")}) {
    SCOPED_TRACE(path);
    // Calls fsList directly, which returns an error carrying the same text that listingJSON puts
    // in its error reply.
    auto listing = brevanta::fsList(path);
    ASSERT_FALSE(listing);
    EXPECT_EQ(listing.error().text(), "não foi possível abrir a pasta");
  }
}

TEST(CleanPath, ResolvesDotsAndDropsTheSeparatorAtTheEnd) {
  const struct {
    std::string given;
    std::string clean;
  } cases[] = {
      {"/", "/"}, {"/home/", "/home"}, {"/home//ana/./x/../", "/home/ana"},
      {"/..", "/"}, {"a/..", "."}, {"../x", "../x"},
  };
  // ".." at the root stays at "/", "a/.." collapses to ".", and a leading ".." in a relative path
  // is kept.
  for (const auto& c : cases) EXPECT_EQ(brevanta::cleanPath(c.given), c.clean) << c.given;
}

}  // namespace
