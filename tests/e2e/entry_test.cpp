// The agent program as a user or a parent application starts it.
#include <gtest/gtest.h>

#include <boost/asio.hpp>
#include <nlohmann/json.hpp>

#include "support/child_process.h"
#include "support/http_client.h"
#include "support/temp_dir.h"

namespace {

using namespace std::chrono_literals;
using testing_support::ChildProcess;

// Each Program owns a fresh temporary home, so every started agent reads and writes its identity
// file in a folder no other test touches.
struct Program {
  testing_support::TempDir home;
  // The identity-file variable is appended to whatever environment the caller passes. The child is
  // returned even when it failed to start; that failure is only recorded through EXPECT_TRUE.
  std::unique_ptr<ChildProcess> run(const std::vector<std::string>& args, std::vector<std::string> env = {}) {
    env.push_back("TOVARELINK_IDENTITY_FILE=" + (home / "identity.json"));
    auto child = std::make_unique<ChildProcess>(BREVANTA_AGENT_EXE, args, env);
    EXPECT_TRUE(child->started());
    return child;
  }
};

// Returns true only when a TCP connect to the address succeeds, so it proves that an announced
// port is really listening. Host and port are split at the last colon, and std::stoi throws if the
// port part is not a number.
bool canConnect(const std::string& hostPort) {
  boost::asio::io_context io;
  boost::asio::ip::tcp::socket s(io);
  boost::system::error_code ec;
  auto colon = hostPort.rfind(':');
  s.connect({boost::asio::ip::make_address(hostPort.substr(0, colon)),
             static_cast<unsigned short>(std::stoi(hostPort.substr(colon + 1)))},
            ec);
  return !ec;
}

// An unknown flag prints the usage text, matched here through one flag's description, on the error
// stream. The exit code is 2, which sets it apart from the exit code 1 of the fatal errors below.
TEST(Entry, MalformedCommandLinePrintsTheFlagsAndExitsWithTwo) {
  Program p;
  auto child = p.run({"-no-such-flag"});
  EXPECT_TRUE(child->waitForError("URL wss:// do relay"));
  EXPECT_EQ(child->wait(), 2);
}

// A relay address with the insecure scheme is refused at startup with exit code 1.
TEST(Entry, RelayFlagWithAnInsecureSchemeIsFatal) {
  Program p;
  auto child = p.run({"-relay", "ws://relay.example", "-no-browser"});
  EXPECT_TRUE(child->waitForError("use wss:// para conexão pela internet"));
  EXPECT_EQ(child->wait(), 1);
}

// A 31-character control token is one short of the 32 characters the next test starts with
// successfully, so these two tests pin the boundary.
TEST(Entry, EmbeddedModeNeedsALongEnoughToken) {
  Program p;
  auto child = p.run({"-embedded"}, {"TOVARELINK_CONTROL_TOKEN=" + std::string(31, 'a')});
  EXPECT_TRUE(child->waitForError("TOVARELINK_CONTROL_TOKEN ausente ou curto"));
  EXPECT_EQ(child->wait(), 1);
}

// The requested port 1 is not honoured: embedded mode announces whatever free loopback port it
// got, in exactly one line on standard output. Closing standard input ends the program with exit
// code 0 within 3 s.
TEST(Entry, EmbeddedModeAnnouncesItsPortAndEndsWithItsInput) {
  Program p;
  auto child = p.run({"-embedded", "-listen", "127.0.0.1:1"}, {"TOVARELINK_CONTROL_TOKEN=" + std::string(32, 'a')});
  auto line = child->readLine();
  ASSERT_TRUE(line);
  ASSERT_TRUE(line->starts_with("TOVARELINK_LISTEN 127.0.0.1:")) << *line;
  std::string addr = line->substr(std::string("TOVARELINK_LISTEN ").size());
  EXPECT_NE(addr, "127.0.0.1:1") << "embedded mode takes any free port";
  EXPECT_TRUE(canConnect(addr));
  EXPECT_FALSE(child->readLine(100ms)) << "one line only";
  child->closeStdin();
  EXPECT_EQ(child->wait(3s), 0);
}

// Standard input stays open throughout, so an exit code of 0 can only come from the POST to
// /api/exit.
TEST(Entry, EmbeddedModeServesThePanelApiWithItsTokenAndQuitsThroughIt) {
  Program p;
  const std::string token(40, 'b');
  auto child = p.run({"-embedded"}, {"TOVARELINK_CONTROL_TOKEN=" + token});
  auto line = child->readLine();
  ASSERT_TRUE(line && line->starts_with("TOVARELINK_LISTEN 127.0.0.1:")) << line.value_or("");
  std::string addr = line->substr(std::string("TOVARELINK_LISTEN ").size());
  // The port is the text after the last colon of the announced address.
  testing_support::HttpClient panel(static_cast<unsigned short>(std::stoi(addr.substr(addr.rfind(':') + 1))));
  const testing_support::HttpHeaders headers{{"Host", addr}, {"X-Tovarelink-Token", token}};
  auto status = panel.call(testing_support::rawRequest("GET", "/api/status", headers));
  ASSERT_TRUE(status);
  EXPECT_EQ(status->status, 200u);
  EXPECT_EQ(nlohmann::json::parse(status->body)["type"], "status");
  auto exit = panel.call(testing_support::rawRequest("POST", "/api/exit", headers));
  ASSERT_TRUE(exit);
  EXPECT_EQ(exit->status, 204u);
  EXPECT_EQ(child->wait(5s), 0) << "standard input is still open: the panel's exit ended the program";
}

TEST(Entry, ATakenListenAddressFallsBackToAnyFreeLoopbackPort) {
  boost::asio::io_context io;
  // Binding to port 0 lets the OS pick a free port, and the acceptor holds it for the whole test,
  // so the agent's own bind to that address must fail.
  boost::asio::ip::tcp::acceptor taken(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
  std::string takenAddr = "127.0.0.1:" + std::to_string(taken.local_endpoint().port());
  Program p;
  auto child = p.run({"-listen", takenAddr, "-no-browser"});
  auto line = child->waitForError("Tovarelink agente em http://");
  ASSERT_TRUE(line);
  std::string addr = line->substr(line->find("http://") + 7);
  EXPECT_NE(addr, takenAddr);
  EXPECT_TRUE(canConnect(addr));
  child->signal(SIGTERM);
  EXPECT_EQ(child->wait(3s), 0);
}

}  // namespace
