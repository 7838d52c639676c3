// The names received files get: what a viewer's name becomes, and which free name in the folder
// it takes.
#include "agent/file.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/fake/fake_system_info.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using testing_support::TempDir;

std::string times(const std::string& unit, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += unit;
  return out;
}

struct NameCase {
  std::string given;
  std::string expected;
};

TEST(SafeFileName, KeepsOnlyASafeBaseName) {
  const NameCase cases[] = {
      // Only the last element of either kind of path counts.
      {"C:\\Users\\x\\report.pdf", "report.pdf"},
      {"../../evil.exe", "evil.exe"},
      {"..\\..\\evil.exe", "evil.exe"},
      {"folder/inner/", "inner"},
      {"/etc/passwd/.", "arquivo"},
      // Characters a folder cannot hold, controls and invisible characters become "_".
      {"a:b?.txt", "a_b_.txt"},
      {"<x>|\"y\"*.txt", "_x___y__.txt"},
      {"tab\there\x7f.txt", "tab_here_.txt"},
      {"zero\u200Bwidth.txt", "zero_width.txt"},
      {"no\u00A0break.txt", "no_break.txt"},
      {"broken\xFFutf8.txt", "broken\uFFFDutf8.txt"},
      {"Relatório Ñ € 😀.txt", "Relatório Ñ € 😀.txt"},
      // Spaces around, dots and spaces at the end, dots at the start go.
      {"  .hidden  ", "hidden"},
      {"file.txt.", "file.txt"},
      {"name . . ", "name"},
      {"\u2003wide\u2003", "_wide_"},  // wide spaces are not printable: replaced before the trim
      {". .notas", "notas"},             // a dot gone from the start uncovers a space
      // Device names, with or without an extension, in any letter case.
      {"con.txt", "arquivo.txt"},
      {"LPT1", "arquivo"},
      {"Com9.log", "arquivo.log"},
      {"aux", "arquivo"},
      // Windows reads a device name up to the first dot, trailing spaces dropped, and knows
      // superscript digits and the console's names too.
      {"nul.tar.gz", "arquivo.gz"},
      {"CON .txt", "arquivo.txt"},
      {"COM\u00B9", "arquivo"},
      {"lpt\u00B3.bin", "arquivo.bin"},
      {"CONIN$", "arquivo"},
      {"conout$.log", "arquivo.log"},
      {"LPT0", "LPT0"},
      {"COM10", "COM10"},
      {"console.txt", "console.txt"},
      {"null.txt", "null.txt"},
      // Nothing left.
      {"", "arquivo"},
      {"...", "arquivo"},
      {"   ", "arquivo"},
      {"///", "arquivo"},
      {".", "arquivo"},
      {"..", "arquivo"},
      {"._.txt", "_.txt"},
      // Long names keep 120 characters, the extension included when it is short.
      {times("a", 196) + ".txt", times("a", 116) + ".txt"},
      {times("a", 180) + "." + times("e", 19), times("a", 120)},
      {times("é", 196) + ".txt", times("é", 116) + ".txt"},
      {times("b", 104) + "." + times("e", 15), times("b", 104) + "." + times("e", 15)},
      {times("b", 110) + "." + times("e", 15), times("b", 104) + "." + times("e", 15)},
      {times("b", 110) + "." + times("e", 16), times("b", 110) + "." + times("e", 9)},
      {times("c", 104) + "." + times("e", 15) + ".", times("c", 104) + "." + times("e", 15)},
      // The cut leaves no dot or space at the end.
      {times("a", 119) + "." + times("e", 19), times("a", 119)},
      {times("nota ", 24) + "x." + times("e", 19), times("nota ", 23) + "nota"},
      // The fallback for a device name keeps to the limit as well.
      {"nul." + times("x", 116), "arquivo." + times("x", 112)},
  };
  for (const auto& c : cases) EXPECT_EQ(brevanta::safeFileName(c.given), c.expected) << c.given;
}

struct UniqueCase {
  std::vector<std::string> existing;
  std::string name;
  std::string expected;
};

TEST(UniquePath, TakesTheFirstNameWithoutAFileOrAPartFile) {
  const UniqueCase cases[] = {
      {{}, "report.pdf", "report.pdf"},
      {{"report.pdf"}, "report.pdf", "report (2).pdf"},
      {{"report.pdf", "report (2).pdf.part"}, "report.pdf", "report (3).pdf"},
      {{"report.pdf.part"}, "report.pdf", "report (2).pdf"},
      {{"report.pdf", "report (2).pdf", "report (3).pdf"}, "report.pdf", "report (4).pdf"},
      {{"arquivo"}, "arquivo", "arquivo (2)"},
      {{"a.tar.gz"}, "a.tar.gz", "a.tar (2).gz"},
      {{"report"}, "report.pdf", "report.pdf"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    for (const auto& name : c.existing) testing_support::writeAll(dir / name, "x");
    auto got = brevanta::uniquePath(dir.path().string(), c.name);
    ASSERT_TRUE(got) << c.name;
    EXPECT_EQ(*got, dir / c.expected) << c.name;
  }
}

TEST(UniquePath, AnythingAtTheNameCountsAsTaken) {
  TempDir dir;
  fs::create_directory(dir / "photos");
  fs::create_symlink(dir / "nowhere", dir / "photos (2)");  // a link to nothing is still there
  EXPECT_EQ(brevanta::uniquePath(dir.path().string(), "photos"), dir / "photos (3)");
}

TEST(UniquePath, GivesUpAfterTheLastCandidate) {
  TempDir dir;
  auto copy = [&](int n) { return dir / ("f (" + std::to_string(n) + ")"); };
  testing_support::writeAll(dir / "f", "");
  for (int n = 2; n < brevanta::maxNameCandidates; ++n) testing_support::writeAll(copy(n), "");
  EXPECT_EQ(brevanta::uniquePath(dir.path().string(), "f"), copy(brevanta::maxNameCandidates));
  testing_support::writeAll(copy(brevanta::maxNameCandidates) + ".part", "");
  EXPECT_FALSE(brevanta::uniquePath(dir.path().string(), "f"));
}

TEST(DefaultReceiveDir, IsAFolderInTheUsersDownloads) {
  platform::FakeSystemInfo sys;
  sys.home = "/home/ana";
  auto dir = brevanta::defaultReceiveDir(sys);
  ASSERT_TRUE(dir) << dir.error().text();
  EXPECT_EQ(*dir, "/home/ana/Downloads/Brevanta Remote");
  sys.home.clear();
  EXPECT_FALSE(brevanta::defaultReceiveDir(sys)) << "without a home folder there is no default";
}

}  // namespace
