#include "agent/download.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <memory>

#include "secure/channel.h"
#include "support/eventually.h"
#include "support/fake_clock.h"
#include "support/fake_sender.h"
#include "support/temp_dir.h"

namespace {

using namespace std::chrono_literals;
using testing_support::eventually;
using testing_support::FakeClock;
using testing_support::FakeSender;
using testing_support::TempDir;
using testing_support::writeAll;

constexpr std::int64_t piece = static_cast<std::int64_t>(brevanta::downloadPiece);
constexpr const char* errBusy = "Já há um arquivo sendo baixado.";
constexpr const char* errSilent = "O computador de quem controla parou de responder.";

// Bytes that differ from piece to piece, so a lost, doubled or reordered piece shows.
std::string pattern(std::size_t n) {
  std::string out(n, '\0');
  for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<char>((i * 7 + i / 4093) & 0xFF);
  return out;
}

// A download on a clock that moves only when the test says, sending through a fake outbox.
struct Downloading {
  TempDir files;
  FakeClock clock;
  FakeSender sender;
  std::unique_ptr<brevanta::Download> d;

  Downloading() {
    clock.autoAdvance = false;
    d = std::make_unique<brevanta::Download>(sender, clock);
  }
  ~Downloading() { d.reset(); }  // its task sends through the sender and waits on the clock

  // A file of `size` pattern bytes in the test's folder; its full path.
  std::string file(const std::string& name, std::size_t size) {
    writeAll(files / name, pattern(size));
    return files / name;
  }
  void control(const char* action, const std::string& path = "", std::int64_t size = 0) {
    wire::Message m;
    m.Type = "download";
    m.Action = action;
    m.Text = path;
    m.Size = size;
    d->control(m);
  }
  void get(const std::string& path) { control("get", path); }
  void ack(std::int64_t total) { control("ack", "", total); }

  // Everything sent so far, short: "begin name 10", "(data 6)", "end 10", "error text"; messages on
  // the urgent lane are marked "urgent: ".
  std::vector<std::string> summary() {
    std::vector<std::string> out;
    for (const auto& s : sender.sent()) {
      std::string line = s.bulk ? "" : "urgent: ";
      if (s.kind == secure::KindFile) {
        out.push_back(line + "(data " + std::to_string(s.payload.size()) + ")");
        continue;
      }
      auto m = wire::Unmarshal(s.payload).value_or(wire::Message{});
      line += m.Type == "download" ? m.Action : "(not a download message)";
      if (!m.Name.empty()) line += " " + m.Name;
      if (m.Size != 0) line += " " + std::to_string(m.Size);
      if (!m.Error.empty()) line += " " + m.Error;
      out.push_back(line);
    }
    return out;
  }
  // The file bytes sent so far, in order.
  std::string data() {
    std::string out;
    for (const auto& s : sender.sent())
      if (s.kind == secure::KindFile) out += s.payload;
    return out;
  }
  // Waits until the download's task waits for an acknowledgement for the `n`th time.
  void awaitAckWait(std::size_t n) {
    ASSERT_TRUE(clock.awaitWaits(n)) << "no wait for an acknowledgement";
    EXPECT_EQ(clock.waits().back(), brevanta::ackTimeout);
  }
  std::size_t pieces() { return data().size() / brevanta::downloadPiece; }
};

std::vector<std::string> dataLines(int n, std::int64_t size = piece) {
  return std::vector<std::string>(static_cast<std::size_t>(n), "(data " + std::to_string(size) + ")");
}
std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(Download, ASmallFileIsBeginPiecesAndEndInOrderOnTheBulkLane) {
  struct Case {
    const char* name;
    std::size_t size;
    std::vector<std::string> pieces;
  };
  const Case cases[] = {
      {"empty", 0, {}},
      {"one byte", 1, {"(data 1)"}},
      {"exactly one piece", brevanta::downloadPiece, dataLines(1)},
      {"one byte past a piece", brevanta::downloadPiece + 1, dataLines(1) + dataLines(1, 1)},
      {"four pieces, the last of one byte", 3 * brevanta::downloadPiece + 1, dataLines(3) + dataLines(1, 1)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Downloading s;
    std::string path = s.file("f.bin", c.size);
    s.get(path);
    std::string size = c.size ? " " + std::to_string(c.size) : "";
    auto expected = std::vector<std::string>{"begin f.bin" + size} + c.pieces + std::vector<std::string>{"end" + size};
    ASSERT_TRUE(s.sender.awaitSent(expected.size()));
    EXPECT_EQ(s.summary(), expected);
    EXPECT_TRUE(s.data() == testing_support::readAll(path));
  }
}

TEST(Download, AtMostAWindowIsUnacknowledgedAndEachAckMakesRoom) {
  Downloading s;
  const std::string path = s.file("three.bin", 3 << 20);  // twelve pieces
  s.get(path);
  s.awaitAckWait(1);
  EXPECT_EQ(s.pieces(), 4u) << "1 MiB went before the first acknowledgement";

  s.ack(piece);  // one piece acknowledged: room for one more
  s.awaitAckWait(2);
  EXPECT_EQ(s.pieces(), 5u);

  s.ack(5 * piece);  // everything so far: room for four more
  s.awaitAckWait(3);
  EXPECT_EQ(s.pieces(), 9u);

  s.ack(9 * piece);
  ASSERT_TRUE(s.sender.awaitSent(14));
  EXPECT_EQ(s.summary(), std::vector<std::string>{"begin three.bin 3145728"} + dataLines(12) +
                             std::vector<std::string>{"end 3145728"});
  EXPECT_TRUE(s.data() == testing_support::readAll(path));
}

// An acknowledgement counts for no more than was sent and never takes back an earlier one, so a
// viewer's odd total can neither open the window nor overflow the arithmetic.
TEST(Download, AcknowledgedTotalsOutsideWhatWasSentDoNotOpenTheWindow) {
  for (std::int64_t total : {std::int64_t{-1}, INT64_MIN, std::int64_t{4 * piece + (10 << 20)}, INT64_MAX}) {
    SCOPED_TRACE(total);
    Downloading s;
    s.get(s.file("three.bin", 3 << 20));
    s.awaitAckWait(1);
    s.ack(total);
    s.awaitAckWait(2);
    // Below zero: nothing acknowledged, no room. Above what was sent: all of it, room for one window.
    EXPECT_EQ(s.pieces(), total < 0 ? 4u : 8u);
  }
}

TEST(Download, SixtySecondsWithoutAnAckEndIt) {
  Downloading s;
  const std::string path = s.file("three.bin", 3 << 20);
  s.get(path);
  s.awaitAckWait(1);
  s.clock.advance(brevanta::ackTimeout - 1ms);
  s.ack(piece);  // just in time
  s.awaitAckWait(2);
  EXPECT_EQ(s.pieces(), 5u);

  s.clock.advance(brevanta::ackTimeout);
  ASSERT_TRUE(s.sender.awaitSent(7));
  EXPECT_EQ(s.summary().back(), std::string("error ") + errSilent);

  s.get(s.file("small.txt", 3));
  ASSERT_TRUE(s.sender.awaitSent(10)) << "the failed download is over";
  EXPECT_EQ(s.summary().at(7), "begin small.txt 3");
}

TEST(Download, ASecondGetIsRefusedAtOnceAndTheFirstGoesOn) {
  Downloading s;
  s.get(s.file("three.bin", 3 << 20));
  s.awaitAckWait(1);
  s.get(s.file("other.txt", 1));
  ASSERT_TRUE(s.sender.awaitSent(6));
  EXPECT_EQ(s.summary().back(), std::string("urgent: error ") + errBusy);
  s.ack(4 * piece);
  s.awaitAckWait(2);
  EXPECT_EQ(s.pieces(), 8u) << "the first download continues";
}

TEST(Download, CancelEndsItSilentlyWhereverItWaits) {
  struct Case {
    const char* name;
    int bulkRoom;  // sends the fake outbox takes before it is full
    std::size_t sentBefore;
  };
  const Case cases[] = {
      {"waiting for an acknowledgement", 1 << 30, 5},
      {"waiting for room in the outbox", 2, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Downloading s;
    s.sender.limitBulk(c.bulkRoom);
    s.get(s.file("three.bin", 3 << 20));
    ASSERT_TRUE(eventually([&] { return s.clock.waiting() > 0 || s.sender.bulkWaiting() > 0; }));
    ASSERT_EQ(s.sender.sent().size(), c.sentBefore);

    s.control("cancel");
    s.ack(1 << 20);  // too late: no piece follows
    s.sender.addRoom(100);
    s.get(s.file("small.txt", 3));
    ASSERT_TRUE(s.sender.awaitSent(c.sentBefore + 3));
    auto sent = s.summary();
    EXPECT_EQ(std::vector<std::string>(sent.begin() + static_cast<std::ptrdiff_t>(c.sentBefore), sent.end()),
              (std::vector<std::string>{"begin small.txt 3", "(data 3)", "end 3"}))
        << "nothing more came from the cancelled download";
  }
}

TEST(Download, AFileThatCannotBeReadIsAnErrorAndEndsTheDownload) {
  struct Case {
    const char* name;
    std::string path;
    std::string reply;
  };
  TempDir dir;
  std::filesystem::create_directory(dir / "folder");
  ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);  // opening it to read would wait for a writer
  const Case cases[] = {
      {"missing", dir / "missing.txt", "error Não foi possível abrir o arquivo."},
      {"a folder", dir / "folder", "error Não é um arquivo comum."},
      {"a pipe", dir / "pipe", "error Não é um arquivo comum."},
      {"a network path", "/" + dir.path().string() + "/readable.txt", "error Não foi possível abrir o arquivo."},
  };
  writeAll(dir / "readable.txt", "the path alone refuses it");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Downloading s;
    s.get(c.path);
    ASSERT_TRUE(s.sender.awaitSent(1));
    s.get(s.file("small.txt", 3));
    ASSERT_TRUE(s.sender.awaitSent(4));
    EXPECT_EQ(s.summary(), (std::vector<std::string>{c.reply, "begin small.txt 3", "(data 3)", "end 3"}));
  }
}

}  // namespace
