// Files both ways between the agent and a viewer through the relay: receiving into the receive
// folder, browsing, downloads with their acknowledgement window, and whole transfers compared
// byte for byte.
#include <gtest/gtest.h>

#include <filesystem>

#include <nlohmann/json.hpp>

#include "agent/download.h"
#include "support/admitted_session.h"
#include "support/temp_dir.h"
#include "util/bytes.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing_support::eventually;
using testing_support::folderContents;
using testing_support::readAll;
using testing_support::TempDir;
using testing_support::writeAll;

// Bytes that differ from piece to piece, so a lost, doubled or reordered piece shows.
std::string pattern(std::size_t n) {
  // i * 7 alone would repeat every 256 bytes. The i / 4093 term adds 1 every 4093 bytes, and 4093
  // is not a multiple of 256, so shifted pieces do not match. For example, i = 4092 gives 28644 &
  // 0xFF = 228, while i = 4093 gives 28652 & 0xFF = 236.
  std::string out(n, '\0');
  for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<char>((i * 7 + i / 4093) & 0xFF);
  return out;
}

// One sealed message as the viewer got it: its text, and the message read from it.
struct Reply {
  // Holds the raw message text, or a label such as "(data n)" or "(nothing: …)" when the frame was
  // not a message.
  std::string json;
  // Left default-constructed, with an empty Type, for data frames, missing frames and payloads
  // that fail to parse.
  wire::Message m;
};

// The admitted-session fixture with one addition: the agent's receive folder is pointed at a
// temporary folder that also holds the files to download.
struct Session : testing_support::AdmittedSession {
  TempDir files;  // the receive folder, and the files to download

  // The agent's clock stands still: the 60 s acknowledgement wait passes only when a test says so.
  Session() {
    // The folder path is captured by value as a string, so the callback never refers back to the
    // TempDir object.
    a->receiveDir = [dir = files.path().string()] { return util::Result<std::string>(dir); };
  }
  // Derived members are destroyed before base members, so `files` would be removed while the
  // base's agent still existed; resetting the agent first avoids that.
  ~Session() { a.reset(); }  // the agent goes before the folder it writes to

  // The text goes into Name for "file" messages and into Text for every other type. sendJSON
  // returns an error value that is empty on success, hence ASSERT_FALSE.
  void send(const char* type, const char* action, const std::string& text = "", std::int64_t size = 0) {
    wire::Message m;
    m.Type = type;
    m.Action = action;
    (std::string(type) == "file" ? m.Name : m.Text) = text;
    m.Size = size;
    ASSERT_FALSE(v->sendJSON(m));
  }
  void sendData(std::string_view bytes) {
    // A sealed frame of the file kind carries raw bytes, with no JSON around them.
    ASSERT_FALSE(v->sendSealed(secure::KindFile, util::toBytes(bytes)));
  }
  // The size sent is the running total received so far, not the size of the last piece. The
  // download tests pass got.size(), for example 262144, then 524288, and so on.
  void ack(std::int64_t total) { send("download", "ack", "", total); }

  // The next sealed frame: a message, or "(data n)" for a piece of n file bytes.
  Reply next(std::chrono::milliseconds timeout = 5s) {
    auto f = v->readSealed(timeout);
    // On a timeout or read error, the error text is folded into the label, so a failed comparison
    // shows why nothing came.
    if (!f) return {"(nothing: " + f.error().text() + ")", {}};
    std::string payload(f->payload.begin(), f->payload.end());
    if (f->kind == secure::KindFile) return {"(data " + std::to_string(payload.size()) + ")", {}};
    // An unparseable payload falls back to an empty Message; nextSummary then returns the raw
    // text.
    auto m = wire::Unmarshal(payload);
    return {payload, m.value_or(wire::Message{})};
  }
  // The action and the size or error of the next message: "ack 6", "error <text>", "ready".
  std::string nextSummary() {
    Reply r = next();
    // Data frames, missing frames and unparseable text have no Type and are returned as their
    // label.
    if (r.m.Type.empty()) return r.json;
    std::string out = r.m.Type + " " + r.m.Action;
    if (!r.m.Name.empty()) out += " " + r.m.Name;
    // Empty or zero fields are left out. That is why "file ready report.pdf" carries no size and
    // "file ack 6" carries no name.
    if (r.m.Size != 0) out += " " + std::to_string(r.m.Size);
    if (!r.m.Error.empty()) out += " " + r.m.Error;
    return out;
  }
};

// Receiving.

TEST(FileReceive, AFileOfTheAnnouncedSizeGetsItsNameAndTheFolderIsReported) {
  Session s;
  s.admit();
  // A Windows-style path is reduced to its last component. The acknowledgements count
  // cumulatively: 6 after the first piece, then 10.
  s.send("file", "begin", "C:\\Users\\tec\\report.pdf", 10);
  EXPECT_EQ(s.nextSummary(), "file ready report.pdf");
  s.sendData("012345");
  EXPECT_EQ(s.nextSummary(), "file ack 6");
  s.sendData("6789");
  EXPECT_EQ(s.nextSummary(), "file ack 10");
  s.send("file", "end");
  Reply done = s.next();
  // The done reply carries the receive folder in "text" and uses this exact key order.
  EXPECT_EQ(done.json, R"({"type":"file","action":"done","text":")" + s.files.path().string() +
                           R"(","name":"report.pdf","size":10})");
  EXPECT_EQ(readAll(s.files / "report.pdf"), "0123456789");
  // Once the file is ended, only the final name remains, with no part file beside it.
  EXPECT_EQ(folderContents(s.files.path()), std::vector<std::string>{"report.pdf"});

  // The same name again takes the next free one.
  s.send("file", "begin", "report.pdf", 1);
  // A file still being received is stored under its name with ".part" appended, next to the
  // finished one.
  EXPECT_EQ(s.nextSummary(), "file ready report (2).pdf");
  EXPECT_EQ(folderContents(s.files.path()), (std::vector<std::string>{"report (2).pdf.part", "report.pdf"}));
}

// The announced size is 10. Twelve bytes overrun it on the second piece. Six bytes followed by end
// fall short. Either way the partial file is removed and the agent is free for a new file.
TEST(FileReceive, AFileThatDoesNotMatchItsAnnouncedSizeIsDiscarded) {
  const struct {
    const char* what;
    std::vector<std::string> pieces;
    std::vector<std::string> replies;
  } cases[] = {
      {"more than announced", {"abcdef", "ghijkl"},
       {"file ack 6", "file error O arquivo veio maior que o anunciado e foi descartado."}},
      {"less than announced", {"abcdef"},
       {"file ack 6", "file error O arquivo chegou incompleto e foi descartado."}},
  };
  for (const auto& c : cases) {
    Session s;
    s.admit();
    s.send("file", "begin", "data.bin", 10);
    ASSERT_EQ(s.nextSummary(), "file ready data.bin");
    for (const auto& piece : c.pieces) s.sendData(piece);
    s.send("file", "end");  // after an overrun there is no file to end: nothing answers
    for (const auto& reply : c.replies) EXPECT_EQ(s.nextSummary(), reply) << c.what;
    EXPECT_TRUE(folderContents(s.files.path()).empty()) << c.what;
    s.send("file", "begin", "next.bin", 1);
    EXPECT_EQ(s.nextSummary(), "file ready next.bin") << c.what << ": nothing else came, and a new file may start";
  }
}

// With size 0, neither the ready nor the done JSON has a "size" key, yet an empty file is still
// created.
TEST(FileReceive, AnEmptyFileIsDoneWithoutASize) {
  Session s;
  s.admit();
  s.send("file", "begin", "empty.txt", 0);
  EXPECT_EQ(s.next().json, R"({"type":"file","action":"ready","name":"empty.txt"})");
  s.send("file", "end");
  EXPECT_EQ(s.next().json, R"({"type":"file","action":"done","text":")" + s.files.path().string() +
                               R"(","name":"empty.txt"})");
  EXPECT_TRUE(fs::exists(s.files / "empty.txt"));
  EXPECT_EQ(fs::file_size(s.files / "empty.txt"), 0u);
}

// 4294967296 is 4 × 2^30 and is accepted. One byte more is refused, and so is a negative size,
// with the same message. The cancel after each begin frees the slot for the next case; after a
// refusal there is nothing to cancel, and it draws no answer.
TEST(FileReceive, TheSizeLimitIsFourGibibytesExactly) {
  const struct {
    std::int64_t size;
    std::string reply;
  } cases[] = {
      {4294967296, "file ready big.iso"},
      {4294967297, "file error Arquivo grande demais (limite de 4 GB)."},
      {-1, "file error Arquivo grande demais (limite de 4 GB)."},
  };
  Session s;
  s.admit();
  for (const auto& c : cases) {
    s.send("file", "begin", "big.iso", c.size);
    EXPECT_EQ(s.nextSummary(), c.reply) << c.size;
    s.send("file", "cancel");
  }
  EXPECT_TRUE(folderContents(s.files.path()).empty());
}

// A begin while another file is still arriving is refused with an error, and the file already in
// progress goes on undisturbed.
TEST(FileReceive, ASecondFileWaitsUntilTheFirstIsDone) {
  Session s;
  s.admit();
  s.send("file", "begin", "first.txt", 4);
  ASSERT_EQ(s.nextSummary(), "file ready first.txt");
  s.sendData("ab");
  EXPECT_EQ(s.nextSummary(), "file ack 2");
  s.send("file", "begin", "second.txt", 4);
  EXPECT_EQ(s.nextSummary(), "file error Já há um arquivo sendo recebido.");
  s.sendData("cd");
  EXPECT_EQ(s.nextSummary(), "file ack 4") << "the first one goes on";
  s.send("file", "end");
  EXPECT_EQ(s.nextSummary(), "file done first.txt 4");
  EXPECT_EQ(readAll(s.files / "first.txt"), "abcd");
  EXPECT_EQ(folderContents(s.files.path()), std::vector<std::string>{"first.txt"});
}

// Cancel draws no reply, and the piece and the end that follow are ignored silently. The first
// reply after them answers the new begin, which proves nothing else was sent.
TEST(FileReceive, CancelDiscardsThePartWithoutAnAnswer) {
  Session s;
  s.admit();
  s.send("file", "begin", "cancelled.txt", 10);
  ASSERT_EQ(s.nextSummary(), "file ready cancelled.txt");
  s.sendData("abc");
  EXPECT_EQ(s.nextSummary(), "file ack 3");
  s.send("file", "cancel");
  s.sendData("def");  // no file any more: ignored
  s.send("file", "end");
  s.send("file", "begin", "after.txt", 1);
  EXPECT_EQ(s.nextSummary(), "file ready after.txt") << "cancel, the piece and the end had no answer";
  EXPECT_EQ(folderContents(s.files.path()), std::vector<std::string>{"after.txt.part"});
}

// Resetting the viewer drops its connection. The agent removes the part file on its own time, so
// the test polls for it.
TEST(FileReceive, AViewerLeavingMidFileLeavesNoPartBehind) {
  Session s;
  s.admit();
  s.send("file", "begin", "half.bin", 10);
  ASSERT_EQ(s.nextSummary(), "file ready half.bin");
  s.sendData("abcde");
  ASSERT_EQ(s.nextSummary(), "file ack 5");
  ASSERT_EQ(folderContents(s.files.path()), std::vector<std::string>{"half.bin.part"});
  s.v.reset();
  EXPECT_TRUE(eventually([&] { return folderContents(s.files.path()).empty(); }));
}

// With no receive-folder callback, the agent derives the folder from the fake system's home. An
// empty home makes the begin fail with a "could not create the folder" error.
TEST(FileReceive, TheReceiveFolderIsMadeInsideTheUsersDownloadsByDefault) {
  const struct {
    bool homeKnown;
    std::string reply;
  } cases[] = {
      {true, "file ready notes.txt"},
      {false, "file error Não foi possível criar a pasta de recebidos."},
  };
  for (const auto& c : cases) {
    Session s;
    s.a->receiveDir = nullptr;
    s.sys.home = c.homeKnown ? s.files.path().string() : "";
    s.admit();
    s.send("file", "begin", "notes.txt", 2);
    EXPECT_EQ(s.nextSummary(), c.reply);
    if (!c.homeKnown) continue;
    s.sendData("hi");
    EXPECT_EQ(s.nextSummary(), "file ack 2");
    s.send("file", "end");
    Reply done = s.next();
    // The derived folder is a fixed subfolder of "Downloads" under the home.
    const fs::path folder = s.files.path() / "Downloads" / "Brevanta Remote";
    EXPECT_EQ(done.m.Text, folder.string());
    EXPECT_EQ(readAll((folder / "notes.txt").string()), "hi");
    // Masking with perms::all compares only the permission bits: the folder must be accessible to
    // its owner alone.
    EXPECT_EQ(fs::status(folder).permissions() & fs::perms::all, fs::perms::owner_all);
  }
}

// Browsing.

TEST(FolderListing, TheViewerGetsTheListingOfTheFolderItAskedFor) {
  Session s;
  s.admit();
  fs::create_directory(s.files / "photos");
  writeAll(s.files / "a.txt", "abc");
  // The fs listing reports the folder asked for, its parent and its entries. The folder "photos"
  // comes before "a.txt" even though "a.txt" sorts first by name, so folders are listed first.
  s.send("fs", "list", s.files.path().string());
  auto reply = nlohmann::json::parse(s.next().json);
  EXPECT_EQ(reply.at("action"), "list");
  EXPECT_EQ(reply.at("path"), s.files.path().string());
  EXPECT_EQ(reply.at("parent"), s.files.path().parent_path().string());
  ASSERT_EQ(reply.at("entries").size(), 2u);
  EXPECT_EQ(reply["entries"][0].at("name"), "photos");
  EXPECT_EQ(reply["entries"][1].at("size"), 3);
}

// Downloads.

TEST(Download, AnEmptyFileIsABeginAndAnEndWithoutData) {
  // An empty file produces a begin and an end, neither with a size key, and no data frame at all.
  Session s;
  s.admit();
  writeAll(s.files / "empty.txt", "");
  s.send("download", "get", s.files / "empty.txt");
  EXPECT_EQ(s.next().json, R"({"type":"download","action":"begin","name":"empty.txt"})");
  EXPECT_EQ(s.next().json, R"({"type":"download","action":"end"})");
}

// 3 << 20 is 3145728 bytes, which makes exactly 12 full pieces of downloadPiece (262144 bytes).
// Each piece is acknowledged with the cumulative total before the next one is read.
TEST(Download, PromptAcknowledgementsKeepThePiecesComing) {
  Session s;
  s.admit();
  const std::string content = pattern(3 << 20);
  writeAll(s.files / "three.bin", content);
  s.send("download", "get", s.files / "three.bin");
  EXPECT_EQ(s.nextSummary(), "download begin three.bin 3145728");
  std::string got;
  for (int i = 0; i < 12; ++i) {
    auto f = s.v->readSealed();
    ASSERT_TRUE(f) << f.error().text();
    ASSERT_EQ(f->kind, secure::KindFile) << "piece " << i;
    ASSERT_EQ(f->payload.size(), brevanta::downloadPiece);
    got.append(f->payload.begin(), f->payload.end());
    s.ack(static_cast<std::int64_t>(got.size()));
  }
  // The end message repeats the total size, and the reassembled bytes must match the pattern
  // exactly.
  EXPECT_EQ(s.nextSummary(), "download end 3145728");
  EXPECT_TRUE(got == content);
}

TEST(Download, WithoutAcknowledgementsItStopsAfterOneWindowAndGivesUpAfterAMinute) {
  Session s;
  s.admit();
  writeAll(s.files / "three.bin", pattern(3 << 20));
  s.send("download", "get", s.files / "three.bin");
  EXPECT_EQ(s.nextSummary(), "download begin three.bin 3145728");
  // Without acknowledgements, four pieces of 262144 bytes are sent, 1 MiB in all, and then the
  // agent stops and waits.
  for (int i = 0; i < 4; ++i) EXPECT_EQ(s.nextSummary(), "(data 262144)") << i;
  // The agent reaches its wait on its own thread, so the test polls the fake clock until a wait is
  // registered.
  ASSERT_TRUE(eventually([&] { return s.clock.waiting() > 0; })) << "the agent waits for an acknowledgement";
  EXPECT_EQ(s.clock.waits().back(), brevanta::ackTimeout);
  // The clock is moved to 1 s before the limit. An acknowledgement of one piece then releases
  // exactly one more, and a full ackTimeout without any acknowledgement ends the download with an
  // error.
  s.clock.advance(brevanta::ackTimeout - 1s);
  s.ack(262144);  // in time: one piece acknowledged makes room for one more
  EXPECT_EQ(s.nextSummary(), "(data 262144)");
  ASSERT_TRUE(eventually([&] { return s.clock.waiting() > 0; }));
  s.clock.advance(brevanta::ackTimeout);
  EXPECT_EQ(s.nextSummary(), "download error O computador de quem controla parou de responder.");
  s.send("download", "get", s.files / "three.bin");
  // After the failure, a new request for the same file is accepted.
  EXPECT_EQ(s.nextSummary(), "download begin three.bin 3145728") << "the failed download is over";
}

TEST(Download, ASecondRequestDuringADownloadIsRefusedAndTheFirstGoesOn) {
  Session s;
  s.admit();
  writeAll(s.files / "three.bin", pattern(3 << 20));
  writeAll(s.files / "other.txt", "x");
  s.send("download", "get", s.files / "three.bin");
  EXPECT_EQ(s.nextSummary(), "download begin three.bin 3145728");
  for (int i = 0; i < 4; ++i) EXPECT_EQ(s.nextSummary(), "(data 262144)") << i;
  s.send("download", "get", s.files / "other.txt");
  // The second get is refused while the first download keeps its state.
  EXPECT_EQ(s.nextSummary(), "download error Já há um arquivo sendo baixado.");
  // 1 << 20 is 1048576, which acknowledges all four pieces sent so far and reopens the window.
  s.ack(1 << 20);
  EXPECT_EQ(s.nextSummary(), "(data 262144)") << "the first download continues";
}

TEST(Download, OnlyARegularFileCanBeDownloaded) {
  Session s;
  s.admit();
  fs::create_directory(s.files / "folder");
  const struct {
    std::string path;
    std::string reply;
  } cases[] = {
      {s.files / "folder", "download error Não é um arquivo comum."},
      {s.files / "missing.txt", "download error Não foi possível abrir o arquivo."},
  };
  for (const auto& c : cases) {
    s.send("download", "get", c.path);
    EXPECT_EQ(s.nextSummary(), c.reply) << c.path;
  }
}

TEST(Download, CancelStopsTheDownloadSilently) {
  Session s;
  s.admit();
  writeAll(s.files / "three.bin", pattern(3 << 20));
  writeAll(s.files / "small.txt", "abc");
  s.send("download", "get", s.files / "three.bin");
  EXPECT_EQ(s.nextSummary(), "download begin three.bin 3145728");
  for (int i = 0; i < 4; ++i) EXPECT_EQ(s.nextSummary(), "(data 262144)") << i;
  // Cancel draws no reply, and the late acknowledgement releases no more pieces. The very next
  // frames belong to the new download.
  s.send("download", "cancel");
  s.ack(1 << 20);  // too late: no piece follows
  s.send("download", "get", s.files / "small.txt");
  EXPECT_EQ(s.nextSummary(), "download begin small.txt 3") << "nothing came from the cancelled download";
  EXPECT_EQ(s.nextSummary(), "(data 3)");
  EXPECT_EQ(s.nextSummary(), "download end 3");
}

// Whole transfers.

TEST(FileExchange, MegabytesGoBothWaysByteForByte) {
  Session s;
  s.admit();
  // 9 MiB plus 12345 bytes, so the last piece in each direction is partial.
  const std::string content = pattern((9 << 20) + 12345);
  // The "../outside/" prefix is dropped: the file lands as big.bin inside the receive folder, and
  // the done reply names it so.
  auto done = s.v->upload("../outside/big.bin", content);
  ASSERT_TRUE(done) << done.error().text();
  EXPECT_EQ(done->Name, "big.bin");
  EXPECT_EQ(done->Size, static_cast<std::int64_t>(content.size()));
  EXPECT_TRUE(readAll(s.files / "big.bin") == content) << "the received file is identical";

  auto back = s.v->download(s.files / "big.bin");
  ASSERT_TRUE(back) << back.error().text();
  EXPECT_TRUE(*back == content) << "the downloaded file is identical";
}

}  // namespace
