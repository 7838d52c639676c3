// brevanta-remote.exe under Wine, as a parent application starts it: it registers with our relay
// on Linux, a viewer is admitted through the panel API, sees the Wine desktop, moves its pointer,
// shares the clipboard with the X programs beside it and sends a file into the Wine user's
// Downloads folder. Run by scripts/with-wine, which makes the private prefix and X server.
#include <gtest/gtest.h>

#include <boost/asio.hpp>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <filesystem>
#include <future>

#include "support/child_process.h"
#include "support/eventually.h"
#include "support/http_client.h"
#include "support/relay_process.h"
#include "support/temp_dir.h"  // readAll
#include "viewer/test_viewer.h"

#include "support/desktop_checks.h"  // last: Xlib's macros clash with names above

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing_support::ChildProcess;
using testing_support::eventually;

// Wine starts a program in a second or two, more on a busy machine.
constexpr auto wineStart = 60s;

// A line a Windows program wrote in text mode ends with a carriage return before its line feed.
std::string withoutCR(std::string line) {
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

std::unique_ptr<ChildProcess> runUnderWine(const std::vector<std::string>& args, const std::vector<std::string>& env) {
  std::vector<std::string> words{BREVANTA_WINDOWS_EXE};
  words.insert(words.end(), args.begin(), args.end());
  auto child = std::make_unique<ChildProcess>("/usr/bin/wine", words, env);
  EXPECT_TRUE(child->started());
  return child;
}

// The program's panel API on loopback, with its token.
class PanelAPI {
 public:
  PanelAPI(const std::string& address, std::string token)
      : http_(static_cast<unsigned short>(std::stoi(address.substr(address.rfind(':') + 1)))),
        headers_{{"Host", address}, {"X-Tovarelink-Token", std::move(token)}} {}

  testing_support::HttpReply call(const char* method, const char* path, const std::string& body = "") {
    auto reply = http_.call(testing_support::rawRequest(method, path, headers_, body));
    EXPECT_TRUE(reply) << method << " " << path;
    return reply.value_or(testing_support::HttpReply{});
  }
  nlohmann::json status() {
    auto reply = call("GET", "/api/status");
    return reply.status == 200 ? nlohmann::json::parse(reply.body) : nlohmann::json::object();
  }

 private:
  testing_support::HttpClient http_;
  testing_support::HttpHeaders headers_;
};

// The folder the Wine user's received files land in, once it exists.
std::optional<fs::path> wineDownloads() {
  const char* prefix = std::getenv("WINEPREFIX");
  if (!prefix) return std::nullopt;
  std::error_code ec;
  for (const auto& user : fs::directory_iterator(fs::path(prefix) / "drive_c" / "users", ec)) {
    fs::path folder = user.path() / "Downloads" / "Brevanta Remote";
    if (fs::is_directory(folder, ec)) return folder;
  }
  return std::nullopt;
}

TEST(AgentUnderWine, AViewerIsAdmittedAndWorksOnTheWineDesktop) {
  ASSERT_NE(std::getenv("WINEPREFIX"), nullptr) << "run under scripts/with-wine";
  Display* x = XOpenDisplay(nullptr);
  ASSERT_NE(x, nullptr);
  testing_support::paintDesktop(x);

  testing_support::RelayProcess relay(R"({"listen":"127.0.0.1:0","accessKeys":["k1"]})");
  ASSERT_FALSE(relay.url().empty());
  const std::string token(40, 't');
  auto agent = runUnderWine({"--embedded", "--relay", relay.url()}, {"TOVARELINK_CONTROL_TOKEN=" + token});
  auto line = agent->readLine(wineStart);
  ASSERT_TRUE(line && line->starts_with("TOVARELINK_LISTEN 127.0.0.1:")) << line.value_or("(nothing)");
  PanelAPI panel(withoutCR(line->substr(std::string("TOVARELINK_LISTEN ").size())), token);

  // The relay named on the command line, with its access key given as a person gives it.
  auto started = panel.call("POST", "/api/start", nlohmann::json{{"relay", relay.url()}, {"accessKey", "k1"}}.dump());
  ASSERT_EQ(started.status, 204u) << started.body;
  nlohmann::json status;
  ASSERT_TRUE(eventually([&] { return (status = panel.status()).value("action", "") == "pronto"; }, 30s))
      << status.dump();
  EXPECT_EQ(status.value("relay", ""), relay.url());

  auto joined = viewer::TestViewer::join(relay.url(), status.value("id", ""));
  ASSERT_TRUE(joined) << joined.error().text();
  auto& v = *joined;
  auto proof = std::async(std::launch::async, [&] { return v->authenticate(status.value("code", ""), 30s); });
  ASSERT_TRUE(eventually([&] { return panel.status().value("action", "") == "pedido"; }, 30s));
  EXPECT_EQ(panel.call("POST", "/api/approve", R"({"allow":true})").status, 204u);
  util::Error proved = proof.get();
  ASSERT_FALSE(proved) << proved.text();

  // The Wine desktop: its size, its colour, its pointer.
  testing_support::expectDesktopSeenAndPointerMoved(*v, x, 30s);

  // The clipboard with an X program beside Wine, both ways.
  testing_support::OtherClient editor;
  testing_support::expectClipboardBothWays(*v, editor, 10s);

  // A file into the Wine user's Downloads.
  const std::string content = "conteúdo do arquivo\n" + std::string(100000, 'x');
  auto answer = v->upload("relatório.txt", content);
  ASSERT_TRUE(answer) << answer.error().text();
  std::optional<fs::path> downloads = wineDownloads();
  ASSERT_TRUE(downloads) << "no Downloads\\Brevanta Remote folder in the prefix";
  EXPECT_EQ(testing_support::readAll((*downloads / "relatório.txt").string()), content);

  EXPECT_EQ(panel.call("POST", "/api/exit").status, 204u);
  EXPECT_EQ(agent->wait(30s), 0);
  XCloseDisplay(x);
}

// A second copy, or any program, holding the panel's address: the agent takes a free port instead.
TEST(AgentUnderWine, ATakenListenAddressFallsBackToAFreePort) {
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor taken(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
  const std::string takenAddress = "127.0.0.1:" + std::to_string(taken.local_endpoint().port());
  auto agent = runUnderWine({"-listen", takenAddress, "-no-browser"}, {});
  auto line = agent->waitForError("Tovarelink agente em http://", wineStart);
  ASSERT_TRUE(line);
  std::string address = withoutCR(line->substr(line->find("http://") + 7));
  EXPECT_NE(address, takenAddress);
  testing_support::HttpClient client(static_cast<unsigned short>(std::stoi(address.substr(address.rfind(':') + 1))));
  auto page = client.call(testing_support::rawRequest("GET", "/", {{"Host", address}}));
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200u);
}

}  // namespace
