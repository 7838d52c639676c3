// The brevanta-relay program as an operator runs it: configuration file, the listening line on
// standard output, wss with a real certificate, and stopping on a signal.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>

#include "support/temp_dir.h"
#include "support/test_ca.h"
#include "test_client.h"

// Passed to posix_spawn so the relay inherits the test's environment.
extern char** environ;

namespace relay_test {
namespace {

using namespace std::chrono_literals;
using testing_support::TempDir;

// The relay program with its standard output and error read through pipes.
class RelayProcess {
 public:
  // Spawns BREVANTA_RELAY_EXE with "--config" and the file path. Its standard output and error go
  // into the write ends of two pipes, and the object keeps the read ends.
  explicit RelayProcess(const std::string& configFile) {
    int out[2], err[2];
    if (::pipe(out) != 0 || ::pipe(err) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
    std::string exe = BREVANTA_RELAY_EXE;
    char* argv[] = {exe.data(), const_cast<char*>("--config"), const_cast<char*>(configFile.c_str()), nullptr};
    // When posix_spawn fails, pid_ is set back to -1 so the destructor does not signal anything.
    if (posix_spawn(&pid_, exe.c_str(), &actions, nullptr, argv, environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    ::close(err[1]);
    // The parent closed its copies of the write ends just above, so reading returns end of file
    // once the child's copies close.
    stdout_ = out[0];
    stderr_ = err[0];
  }
  // A process that waitExit has not reaped is killed and waited for, so no child outlives the
  // test.
  ~RelayProcess() {
    if (pid_ > 0 && !status_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    ::close(stdout_);
    ::close(stderr_);
  }

  // The first line on standard output, without its "\n"; nothing when none came in time.
  std::optional<std::string> firstLine() {
    // Reads chunks until one holds a newline, and discards anything after the first line. Each
    // chunk waits at most waitLimit.
    std::string line;
    while (line.find('\n') == std::string::npos)
      if (!readSome(stdout_, line)) return std::nullopt;
    return line.substr(0, line.find('\n'));
  }

  // The exit status once the process ended in time.
  std::optional<int> waitExit() {
    // Calls waitpid without blocking every 10 ms until waitLimit passes. Storing status_ keeps the
    // destructor from killing a process already reaped.
    for (auto deadline = std::chrono::steady_clock::now() + waitLimit; std::chrono::steady_clock::now() < deadline;) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) return status_ = status;
      ::poll(nullptr, 0, 10);
    }
    return std::nullopt;
  }

  // Reads until end of file, or until no output arrives within waitLimit. After the process has
  // exited, it therefore returns everything written to standard error.
  std::string errorOutput() {
    std::string text;
    while (readSome(stderr_, text)) {
    }
    return text;
  }

  void signal(int sig) { ::kill(pid_, sig); }

 private:
  // Returns false on a timeout, a read error or end of file, appending nothing in those cases.
  static bool readSome(int fd, std::string& into) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(std::chrono::milliseconds(waitLimit).count())) != 1) return false;
    char buf[4096];
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) return false;
    into.append(buf, static_cast<std::size_t>(n));
    return true;
  }

  pid_t pid_ = -1;
  int stdout_ = -1;
  int stderr_ = -1;
  std::optional<int> status_;
};

std::string writeConfig(const TempDir& dir, const std::string& json) {
  std::string path = dir / "relay.json";
  testing_support::writeAll(path, json);
  return path;
}

TEST(RelayProcess, ServesWssAndStopsOnSigterm) {
  TempDir dir;
  auto certs = testing_support::makeTestCertificates(dir.path());
  // The certificate and key are named relative to the folder of the config file.
  RelayProcess relay(writeConfig(dir, R"({"listen":"127.0.0.1:0","cert":"server.pem","key":"server-key.pem",
                                          "accessKeys":["access-c41f9e"],"technicians":["technician-8d27b0"],
                                          "stateFile":"state.json"})"));
  auto line = relay.firstLine();
  ASSERT_TRUE(line) << relay.errorOutput();
  // The relay prints this line with the address it actually listens on.
  const std::string prefix = "BREVANTA_RELAY_LISTEN wss://127.0.0.1:";
  ASSERT_EQ(line->rfind(prefix, 0), 0u) << *line;
  std::string url = line->substr(line->find(' ') + 1);
  // Port 0 in the config lets the system choose a port, so the printed URL must carry a real one.
  EXPECT_NE(url, "wss://127.0.0.1:0");

  // The client trusts the test CA, so the wss handshake checks the relay's certificate against it.
  auto agent = TestClient::connect(url, "/remote/agent", certs.caFile);
  ASSERT_TRUE(agent);
  wire::Message reg;
  reg.Type = "register";
  reg.ID = "555555555555";
  reg.Code = "00000000000000000000000000000001";
  reg.AccessKey = "access-c41f9e";
  ASSERT_TRUE(agent->send(reg));
  auto registered = agent->readMessage();
  ASSERT_TRUE(registered && registered->Type == "registered");

  auto viewer = TestClient::connect(url, "/remote/viewer", certs.caFile);
  ASSERT_TRUE(viewer);
  wire::Message join;
  join.Type = "join";
  join.ID = reg.ID;
  join.Token = "technician-8d27b0";
  ASSERT_TRUE(viewer->send(join));
  auto joined = agent->readMessage();
  ASSERT_TRUE(joined && joined->Type == "viewer_joined");
  EXPECT_TRUE(joined->Trusted);
  // The agent's auth_ok admits the viewer, so the viewer's binary frame is passed on.
  ASSERT_TRUE(agent->sendText(R"({"type":"auth_ok"})"));
  auto proved = viewer->readMessage();
  ASSERT_TRUE(proved && proved->Type == "auth_ok");
  // The frame holds a zero byte and 0xff to show binary data arrives unchanged.
  ASSERT_TRUE(viewer->sendBinary(std::string("\x00\x01\xff", 3)));
  auto frame = agent->read();
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->data, std::string("\x00\x01\xff", 3));

  // SIGTERM must end the relay with exit status 0.
  relay.signal(SIGTERM);
  auto status = relay.waitExit();
  ASSERT_TRUE(status) << "still running after SIGTERM";
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;
  std::string log = relay.errorOutput();
  // The owner code, access key and technician credential must not appear anywhere in standard
  // error.
  for (const std::string& secret : {reg.Code, reg.AccessKey, join.Token})
    EXPECT_EQ(log.find(secret), std::string::npos) << "secret in the log:\n" << log;
}

TEST(RelayProcess, RefusesPlainWebSocketOffLoopback) {
  TempDir dir;
  RelayProcess relay(writeConfig(dir, R"({"listen":"0.0.0.0:0","accessKeys":["k"]})"));
  auto status = relay.waitExit();
  ASSERT_TRUE(status) << "started anyway";
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 1) << *status;
  std::string log = relay.errorOutput();
  EXPECT_NE(log.find("loopback"), std::string::npos) << log;
  EXPECT_EQ(log.find("BREVANTA_RELAY_LISTEN"), std::string::npos);
}

}  // namespace
}  // namespace relay_test
