/*
 * Tests update::OfferDownload. It fetches the signed manifest from the download page, asks through
 * a dialog whether to open a newer release, and opens the release's address through a handler.
 * OfferTest wires up three pieces. FakeFetch gives canned answers by address. FakeDialogs gives a
 * preset answer. A handler records each address it is given and returns handlerStarts. The last
 * test uses the real HTTP fetch against a socket that never answers, to time the request limit.
 */
#include "update/offer.h"

#include <gtest/gtest.h>

#include <boost/asio.hpp>
#include <chrono>

#include "platform/fake/fake_dialogs.h"
#include "support/fake_fetch.h"
#include "support/publisher.h"
#include "update/manifest.h"

namespace {

using testing_support::FakeFetch;
using testing_support::Publisher;

const std::string base = "https://downloads.example/download/";
const std::string manifestAddress = base + "Brevanta-Remote.json";
const std::string official = base + "Brevanta-Remote.exe";
const std::string question =
    "A versão 0.9.0 está disponível. Deseja abrir o download oficial agora? Escolha Não para continuar nesta versão.";

struct OfferTest : ::testing::Test {
  Publisher publisher;
  FakeFetch web;
  platform::FakeDialogs dialogs;
  std::vector<std::string> opened;
  // What the open handler reports; false makes the handler fail to start.
  bool handlerStarts = true;

  update::OfferParts parts(std::string downloadBase = base) {
    return {web, dialogs,
            [this](const std::string& url) {
              opened.push_back(url);
              return handlerStarts;
            },
            std::move(downloadBase), publisher.key(), "windows"};
  }

  void publish(const std::string& version, const std::string& url, const Publisher& signer) {
    // Serves, at the manifest address, status 200 and a release of version at url signed by
    // signer. The overload below signs with the test's own publisher.
    web.answers[manifestAddress] = {200, update::EncodeManifest(testing_support::signedRelease(signer, version, "MZ", url)), {}};
  }
  void publish(const std::string& version, const std::string& url = official) { publish(version, url, publisher); }

  // The running version is 0.8.10, so 0.9.0 counts as newer and 0.8.10 or 0.8.9 do not.
  bool offer() { return update::OfferDownload(parts(), "Brevanta-Remote", "0.8.10"); }
};

TEST_F(OfferTest, YesOpensTheOfficialDownload) {
  publish("0.9.0");
  dialogs.answerWith(true);
  EXPECT_TRUE(offer());
  // Only the manifest address is fetched through web. The release itself only reaches the handler.
  EXPECT_EQ(web.asked, std::vector<std::string>{manifestAddress});
  ASSERT_EQ(dialogs.questions().size(), 1u);
  EXPECT_EQ(dialogs.questions()[0].text, question);
  EXPECT_EQ(dialogs.questions()[0].caption, "Brevanta Remote");
  EXPECT_EQ(opened, std::vector<std::string>{official});
}

TEST_F(OfferTest, NoContinuesWithoutOpeningAnything) {
  publish("0.9.0");
  dialogs.answerWith(false);
  EXPECT_FALSE(offer());
  EXPECT_EQ(dialogs.questions().size(), 1u);
  EXPECT_TRUE(opened.empty());
}

TEST_F(OfferTest, AHandlerThatDoesNotStartContinuesTheProgram) {
  publish("0.9.0");
  dialogs.answerWith(true);
  handlerStarts = false;
  EXPECT_FALSE(offer());
  // The handler was called once but reported failure, so OfferDownload returns false.
  EXPECT_EQ(opened.size(), 1u);
}

TEST_F(OfferTest, NoQuestionForAnAnswerThatIsNotANewerOfficialSignedRelease) {
  Publisher stranger;
  struct Case {
    const char* name;
    std::function<void()> page;
  };
  const Case cases[] = {
      {"no release (404)", [&] {}},
      {"a server error", [&] { web.answers[manifestAddress] = {500, "{}", {}}; }},
      {"no network", [&] { web.answers[manifestAddress] = {200, "", util::Error("connect: timed out")}; }},
      {"not JSON", [&] { web.answers[manifestAddress] = {200, "<html>", {}}; }},
      {"a manifest cut at 16384 bytes",
       [&] {
         update::Manifest m = testing_support::signedRelease(publisher, "0.9.0", "MZ", official);
         std::string body = update::EncodeManifest(m);
         // Inserts a 16384-character padding field before the closing brace. The body then exceeds
         // 16384 bytes and must be turned away even though its signature and version are valid.
         body.insert(body.size() - 1, ",\"pad\":\"" + std::string(16384, 'x') + "\"");
         web.answers[manifestAddress] = {200, body, {}};
       }},
      {"the running version", [&] { publish("0.8.10"); }},
      {"an older version", [&] { publish("0.8.9"); }},
      {"signed by another key", [&] { publish("0.9.0", official, stranger); }},
      {"another host", [&] { publish("0.9.0", "https://mirror.example/download/Brevanta-Remote.exe"); }},
      {"another name", [&] { publish("0.9.0", base + "Brevanta-Remote-setup.exe"); }},
      {"a longer address", [&] { publish("0.9.0", official + "?v=2"); }},
  };
  for (const Case& c : cases) {
    // Each case starts from an empty answer table. The first case relies on that empty table to
    // stand for no release.
    web.answers.clear();
    c.page();
    // The dialog would answer yes, so only OfferDownload's own checks can keep a question from
    // being asked and the handler from being called.
    dialogs.answerWith(true);
    EXPECT_FALSE(offer()) << c.name;
    EXPECT_TRUE(dialogs.questions().empty()) << c.name;
    EXPECT_TRUE(opened.empty()) << c.name;
  }
}

TEST_F(OfferTest, AskNothingWithoutAnHttpsDownloadPage) {
  publish("0.9.0");
  dialogs.answerWith(true);
  for (const std::string bad : {"", "http://downloads.example/download/", "https://downloads.example/releases/",
                                "https://downloads.example/download"}) {
    EXPECT_FALSE(update::OfferDownload(parts(bad), "Brevanta-Remote", "0.8.10")) << bad;
  }
  EXPECT_TRUE(web.asked.empty());
}

TEST_F(OfferTest, LinuxAsksForItsOwnPackage) {
  // On linux the file names gain a -linux suffix, with a .json manifest and a .deb package.
  const update::DownloadFiles files = update::downloadFiles(base, "Brevanta-Remote", "linux");
  EXPECT_EQ(files.manifest, base + "Brevanta-Remote-linux.json");
  EXPECT_EQ(files.download, base + "Brevanta-Remote-linux.deb");
  web.answers[files.manifest] = {
      200, update::EncodeManifest(testing_support::signedRelease(publisher, "0.9.0", "!<arch>", files.download)), {}};
  dialogs.answerWith(true);
  update::OfferParts linux = parts();
  linux.platform = "linux";
  EXPECT_TRUE(update::OfferDownload(linux, "Brevanta-Remote", "0.8.10"));
  EXPECT_EQ(opened, std::vector<std::string>{files.download});
}

// A page that takes the connection and never answers holds the start up for the offer's limit only.
TEST(OfferOverTheNetwork, ASilentPageEndsTheOfferAfterItsLimit) {
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor silent(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
  // The acceptor listens, so TCP connects complete, but nothing ever reads or writes on the
  // connection. The https request therefore waits until the offer's limit cuts it off.
  const std::string page = "https://127.0.0.1:" + std::to_string(silent.local_endpoint().port()) + "/download/";
  platform::FakeDialogs dialogs;
  dialogs.answerWith(true);
  update::OfferParts parts{net::httpFetch(), dialogs, [](const std::string&) { return true; }, page, Publisher().key(),
                           "windows"};
  auto began = std::chrono::steady_clock::now();
  EXPECT_FALSE(update::OfferDownload(parts, "Brevanta-Remote", "0.8.10"));
  auto took = std::chrono::steady_clock::now() - began;
  // The elapsed time must reach offerRequestLimit, less 100 ms of slack, and stay under the limit
  // plus 3 seconds. This shows the request ended at the limit, neither failing at once nor
  // hanging.
  EXPECT_GE(took, update::offerRequestLimit - std::chrono::milliseconds(100));
  EXPECT_LT(took, update::offerRequestLimit + std::chrono::seconds(3));
  EXPECT_TRUE(dialogs.questions().empty());
}

}  // namespace
