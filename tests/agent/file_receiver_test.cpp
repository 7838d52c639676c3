/*
 * Tests the receiver for files a viewer uploads into a receive folder. A begin opens a ".part"
 * file, each piece is written and answered with the running total, and an end renames the file
 * into place, replies done and calls the report callback. The Receiving fixture joins a
 * FakeSender, a folder callback and a report callback into one receiver and turns its replies into
 * short strings. Tests drive it only through control() and piece(), in the order a viewer would.
 * FileSizeLimit imitates a full disk so the write-failure path can be reached. Error texts are
 * compared whole, so they must match the receiver's wording exactly.
 */
#include "agent/file_receiver.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>

#include "agent/file.h"
#include "support/fake_sender.h"
#include "support/temp_dir.h"
#include "util/bytes.h"

namespace {

namespace fs = std::filesystem;
using testing_support::FakeSender;
using testing_support::folderContents;
using testing_support::readAll;
using testing_support::TempDir;

constexpr const char* errOverrun = "O arquivo veio maior que o anunciado e foi descartado.";
constexpr const char* errIncomplete = "O arquivo chegou incompleto e foi descartado.";
constexpr const char* errWrite = "Falta espaço ou permissão para gravar o arquivo.";
constexpr const char* errBusy = "Já há um arquivo sendo recebido.";
constexpr const char* errFolder = "Não foi possível criar a pasta de recebidos.";
constexpr const char* errCreate = "Não foi possível gravar o arquivo.";

// While it lives, files this process writes stop growing at `bytes` (writes past it fail instead
// of raising SIGXFSZ), as on a full disk.
class FileSizeLimit {
 public:
  // Only the soft limit is lowered and the hard one is kept, so the destructor may raise it back.
  // SIGXFSZ is ignored because its default action ends the process; ignored, a write past the
  // limit fails instead.
  explicit FileSizeLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &old_);
    oldHandler_ = ::signal(SIGXFSZ, SIG_IGN);
    rlimit limited = old_;
    limited.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &limited);
  }
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &old_);
    ::signal(SIGXFSZ, oldHandler_);
  }
  // A copy would restore the limit and handler a second time in its own destructor.
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  // Value-initialised so the destructor restores defined values even if getrlimit failed.
  rlimit old_{};
  sighandler_t oldHandler_ = nullptr;
};

// A receiver writing into a fresh folder, and the names it reported as received with whether the
// file was already in place when it did.
struct Receiving {
  TempDir dir;
  // Built from dir, which works only because dir is declared above it.
  std::string folder = dir.path().string();
  FakeSender sender;
  std::vector<std::string> received;
  // Set by the report callback at the moment of reporting, to prove the rename came before the
  // report.
  bool inPlaceWhenReported = false;
  std::unique_ptr<brevanta::FileReceiver> r;

  // The callbacks capture this, so the fixture must stay where it was built while r lives.
  Receiving() {
    r = std::make_unique<brevanta::FileReceiver>(
        sender, [this] { return util::Result<std::string>(folder); },
        [this](const std::string& name) {
          received.push_back(name);
          // Looks up the reported name under the real folder, not the ".part" name.
          inPlaceWhenReported = fs::exists(dir.path() / name);
        });
  }

  void control(const char* action, const std::string& name = "", std::int64_t size = 0) {
    wire::Message m;
    m.Type = "file";
    m.Action = action;
    m.Name = name;
    m.Size = size;
    r->control(m);
  }
  void begin(const std::string& name, std::int64_t size) { control("begin", name, size); }
  void piece(std::string_view bytes) { r->piece(util::toBytes(bytes)); }

  // Every reply so far, short: "ready name", "ack 6", "error text", "done name 10".
  std::vector<std::string> replies() {
    std::vector<std::string> out;
    for (const wire::Message& m : sender.messages()) {
      std::string line = m.Type + " " + m.Action;
      if (!m.Name.empty()) line += " " + m.Name;
      if (m.Size != 0) line += " " + std::to_string(m.Size);
      if (!m.Error.empty()) line += " " + m.Error;
      out.push_back(line);
    }
    return out;
  }
  std::vector<std::string> files() { return folderContents(dir.path()); }
};

TEST(FileReceiver, AFileOfTheAnnouncedSizeIsRenamedThenReported) {
  Receiving s;
  // Only the base name of a Windows-style path is used, and the file exists under its part name as
  // soon as the begin is accepted.
  s.begin("C:\\Users\\tec\\notes.txt", 10);
  EXPECT_EQ(s.files(), std::vector<std::string>{"notes.txt.part"}) << "written under the part name first";
  s.piece("01234");
  s.piece("56789");
  EXPECT_TRUE(s.received.empty()) << "nothing is reported before the end";
  s.control("end");

  EXPECT_EQ(s.replies(), (std::vector<std::string>{"file ready notes.txt", "file ack 5", "file ack 10",
                                                   "file done notes.txt 10"}));
  // The done message carries the folder in Text, next to the name and size.
  EXPECT_EQ(s.sender.messages().back().Text, s.folder) << "the done message names the folder";
  for (const auto& sent : s.sender.sent()) EXPECT_FALSE(sent.bulk) << "replies go ahead of bulk data";
  EXPECT_EQ(s.files(), std::vector<std::string>{"notes.txt"});
  EXPECT_EQ(readAll(s.dir / "notes.txt"), "0123456789");
  EXPECT_EQ(s.received, std::vector<std::string>{"notes.txt"});
  EXPECT_TRUE(s.inPlaceWhenReported);
}

TEST(FileReceiver, EveryOtherEndLeavesNothingBehindAndFreesTheReceiver) {
  struct Case {
    const char* name;
    std::function<void(Receiving&)> steps;  // after "begin data.bin" of 10 bytes
    std::vector<std::string> replies;       // after "ready"
  };
  const Case cases[] = {
      {"more than announced", [](Receiving& s) {
         // 6 plus 6 is 12 against 10 announced: the first piece is acknowledged, the second gives
         // the overrun error with no acknowledgement.
         s.piece("abcdef");
         s.piece("ghijkl");
         s.control("end");  // no file any more: no answer
       },
       {"file ack 6", std::string("file error ") + errOverrun}},
      {"less than announced", [](Receiving& s) {
         s.piece("abcdef");
         s.control("end");
       },
       {"file ack 6", std::string("file error ") + errIncomplete}},
      {"cancelled: no answer, later pieces ignored",
       [](Receiving& s) {
         s.piece("abc");
         s.control("cancel");
         s.piece("def");
         s.control("end");
       }, {"file ack 3"}},
      {"a write fails",
       [](Receiving& s) {
         // Scoped inside the step, so the limit of 4 bytes is lifted again before the checks
         // below; the failing 10-byte write gets an error and no acknowledgement.
         FileSizeLimit full(4);
         s.piece("0123456789");
       },
       {std::string("file error ") + errWrite}},
      {"the session ends mid-file", [](Receiving& s) {
         s.piece("abc");
         // Destroying the receiver mid-file must still delete the part file, which files() checks
         // below.
         s.r.reset();
       }, {"file ack 3"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Receiving s;
    s.begin("data.bin", 10);
    c.steps(s);
    std::vector<std::string> expected{"file ready data.bin"};
    expected.insert(expected.end(), c.replies.begin(), c.replies.end());
    EXPECT_EQ(s.replies(), expected);
    EXPECT_TRUE(s.files().empty());
    EXPECT_TRUE(s.received.empty());
    // With the receiver gone there is nothing left to start a new file.
    if (!s.r) continue;
    s.begin("next.bin", 1);
    EXPECT_EQ(s.replies().back(), "file ready next.bin") << "a new file may start";
  }
}

TEST(FileReceiver, RefusedBeginsOpenNothing) {
  struct Case {
    const char* name;
    std::int64_t size;
    std::function<util::Result<std::string>(const TempDir&)> folder;
    std::string reply;
  };
  auto inside = [](const TempDir& d) { return util::Result<std::string>(d.path().string()); };
  const Case cases[] = {
      {"exactly 4 GiB is allowed", brevanta::maxFileSize, inside, "file ready big.iso"},
      {"one byte more", brevanta::maxFileSize + 1, inside, std::string("file error ") + brevanta::textTooLarge},
      {"a negative size", -1, inside, std::string("file error ") + brevanta::textTooLarge},
      {"no receive folder", 1, [](const TempDir&) { return util::Result<std::string>(util::Error("sem pasta")); },
       std::string("file error ") + errFolder},
      {"the folder's place is a file",
       1,
       [](const TempDir& d) {
         testing_support::writeAll(d / "taken", "x");
         return util::Result<std::string>(d / "taken");
       },
       std::string("file error ") + errFolder},
      // No one may create files there, not even the superuser.
      {"a folder that takes no files", 1, [](const TempDir&) { return util::Result<std::string>("/proc/self"); },
       std::string("file error ") + errCreate},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Receiving s;
    // Replaces the fixture's receiver with one that asks the case for its folder. c and s are
    // captured by reference and outlive r, which is the last member and so is destroyed first.
    s.r = std::make_unique<brevanta::FileReceiver>(
        s.sender, [&] { return c.folder(s.dir); }, [&](const std::string& name) { s.received.push_back(name); });
    s.begin("big.iso", c.size);
    // A piece gets an acknowledgement only when the begin opened a file, so refused begins show no
    // reply for it.
    s.piece("x");  // answered only when a file is open
    std::vector<std::string> expected{c.reply};
    if (c.reply == "file ready big.iso") expected.push_back("file ack 1");
    EXPECT_EQ(s.replies(), expected);
  }
}

TEST(FileReceiver, ASecondBeginIsRefusedAndTheFirstFileGoesOn) {
  Receiving s;
  s.begin("first.txt", 4);
  s.piece("ab");
  // Refused while first.txt is open; the next piece still counts toward first.txt, giving "file
  // ack 4".
  s.begin("second.txt", 4);
  s.piece("cd");
  s.control("end");
  EXPECT_EQ(s.replies(), (std::vector<std::string>{"file ready first.txt", "file ack 2",
                                                   std::string("file error ") + errBusy, "file ack 4",
                                                   "file done first.txt 4"}));
  EXPECT_EQ(readAll(s.dir / "first.txt"), "abcd");
  EXPECT_EQ(s.files(), std::vector<std::string>{"first.txt"});
}

// With no file open, none of these sends a reply or creates a file, the unknown "resume" action
// included.
TEST(FileReceiver, PiecesEndsAndCancelsWithoutAFileAreIgnored) {
  Receiving s;
  s.piece("abc");
  s.control("end");
  s.control("cancel");
  s.control("resume");
  EXPECT_TRUE(s.sender.sent().empty());
  EXPECT_TRUE(s.files().empty());
}

}  // namespace
