// A release published the way an operator publishes it: signed with brevanta-sign, put in the
// update folder our relay serves over TLS (a test authority), found and installed by the update
// check over libcurl.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "agent/locations.h"
#include "agent/self_update.h"
#include "net/http_fetch.h"
#include "platform/fake/fake_installation.h"
#include "platform/fake/fake_sessions.h"
#include "platform/fake/fake_system_info.h"
#include "support/child_process.h"
#include "support/connect_proxy.h"
#include "support/relay_process.h"
#include "support/temp_dir.h"
#include "support/test_ca.h"
#include "util/clock.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing_support::ChildProcess;
using testing_support::readAll;
using testing_support::writeAll;

// What brevanta-sign prints, and how it ends.
std::pair<std::string, std::optional<int>> sign(const std::vector<std::string>& args) {
  // Lines are gathered until readLine yields nothing within 10 s, then the exit code is taken; an
  // empty optional means the tool did not end in time.
  ChildProcess tool(BREVANTA_SIGN_EXE, args);
  std::string out;
  while (auto line = tool.readLine(10s)) out += *line + "\n";
  return {out, tool.wait(10s)};
}

struct Published : ::testing::Test {
  testing_support::TempDir dir;
  testing_support::TestCertificates certs = testing_support::makeTestCertificates(dir.path());
  // Both the update folder the relay serves and the target of every publish.
  std::string releases = dir / "releases";
  std::optional<testing_support::RelayProcess> relay;
  std::string base;  // https://127.0.0.1:PORT/remote/update/
  std::string publicKey;

  void SetUp() override {
    fs::create_directories(releases);
    // The relay gets the test certificate and serves releases as its update folder.
    relay.emplace(R"({"listen":"127.0.0.1:0","accessKeys":["k1"],"cert":")" + certs.certFile + R"(","key":")" +
                  certs.keyFile + R"(","updateDir":")" + releases + R"("})");
    ASSERT_TRUE(relay->url().starts_with("wss://")) << relay->url();
    base = "https://" + relay->url().substr(6) + "/remote/update/";
    ::setenv("SSL_CERT_FILE", certs.caFile.c_str(), 1);
    auto [printed, code] = sign({"keygen", dir / "signing.key"});
    ASSERT_EQ(code, 0);
    // The first printed line is taken as the public key; without a newline the whole output is
    // used.
    publicKey = printed.substr(0, printed.find('\n'));
    // The test expects the printed key to be exactly 44 characters.
    ASSERT_EQ(publicKey.size(), 44u) << printed;
    // Only the owner may read and write the new key file.
    EXPECT_EQ(fs::status(dir / "signing.key").permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write)
        << "the secret key is its owner's alone";
    // A second keygen onto the same path must fail and leave the first key in place.
    EXPECT_NE(sign({"keygen", dir / "signing.key"}).second, 0) << "an existing key is never overwritten";
  }
  void TearDown() override { ::unsetenv("SSL_CERT_FILE"); }

  // The body of `url` over the program's own client, cut after `max` bytes; its status.
  std::pair<long, std::string> fetch(const std::string& url, std::size_t max = 1 << 20) {
    std::string body;
    // Each piece the client hands over is appended and the callback always returns true; max
    // bounds how many bytes are kept.
    auto status = net::httpFetch().get(url, 10s, max, [&](std::span<const char> piece) {
      body.append(piece.data(), piece.size());
      return true;
    });
    EXPECT_TRUE(status) << (status ? "" : status.error().text());
    // A failed fetch gives status 0 with whatever body arrived.
    return {status ? *status : 0L, body};
  }
};

TEST_F(Published, TheRelayServesItsUpdateFolderAndNothingElse) {
  // The only file the relay should hand out; the secret and the link below are traps.
  writeAll(releases + "/linux.json", "{}");
  fs::create_directories(dir / "secret");
  writeAll(dir / "secret/key", "not for agents");
  fs::create_symlink(dir / "secret/key", releases + "/link");
  EXPECT_EQ(fetch(base + "linux.json"), (std::pair<long, std::string>{200, "{}"}));
  // A query string does not change which file is served.
  EXPECT_EQ(fetch(base + "linux.json?x=1").first, 200L);
  // Encoded and plain parent paths, a symlink out of the folder, a dot file, a missing file and
  // the folder itself all answer 404.
  for (const char* path : {"..%2Fsecret%2Fkey", "../secret/key", "link", ".hidden", "missing.json", ""})
    EXPECT_EQ(fetch(base + path).first, 404L) << path;
  // A bound of one byte keeps only the first character of {}.
  EXPECT_EQ(fetch(base + "linux.json", 1).second, "{") << "a body is cut after its bound";

  // Plain http to the same host and port must fail, since the relay only speaks TLS.
  auto refused = net::httpFetch().get("http://" + relay->url().substr(6) + "/remote/update/linux.json", 10s, 100,
                                      [](std::span<const char>) { return true; });
  EXPECT_FALSE(refused) << "https only";
  fs::create_directories(dir / "other");
  // A second authority, made in its own folder, that never signed the relay's certificate.
  const auto otherAuthority = testing_support::makeTestCertificates(dir / "other");
  ::setenv("SSL_CERT_FILE", otherAuthority.caFile.c_str(), 1);  // another authority: the relay is not trusted
  auto untrusted = net::httpFetch().get(base + "linux.json", 10s, 100, [](std::span<const char>) { return true; });
  EXPECT_FALSE(untrusted);
}

// The service's end never waits for a download: a requested stop ends the transfer.
// The agent reaches its update service through the proxy the environment names, and past it where
// NO_PROXY says so.
TEST_F(Published, TheProxyVariablesAreHonoured) {
  writeAll(releases + "/linux.json", "{}");
  testing_support::ConnectProxy proxy;
  const std::string relayPort = base.substr(base.rfind(':') + 1, base.find('/', 8) - base.rfind(':') - 1);
  struct Case {
    std::vector<std::pair<const char*, std::string>> variables;
    bool throughProxy;
  };
  // Upper- and lower-case names are both read, and NO_PROXY naming the relay's host bypasses the
  // proxy.
  const Case cases[] = {
      {{{"HTTPS_PROXY", proxy.url()}}, true},
      {{{"https_proxy", proxy.url()}}, true},
      {{{"HTTPS_PROXY", proxy.url()}, {"NO_PROXY", "127.0.0.1"}}, false},
      {{}, false},
  };
  for (const Case& c : cases) {
    // Variables are set just for one case and removed after the proxy's log is read, so each case
    // starts from none.
    for (const auto& [name, value] : c.variables) ::setenv(name, value.c_str(), 1);
    const std::size_t before = proxy.requests().size();
    EXPECT_EQ(fetch(base + "linux.json"), (std::pair<long, std::string>{200, "{}"}));
    const auto requests = proxy.requests();
    for (const auto& [name, value] : c.variables) ::unsetenv(name);
    // Counting from the number seen before the fetch tells whether this one fetch went through the
    // proxy.
    ASSERT_EQ(requests.size() - before, c.throughProxy ? 1u : 0u) << c.variables.size();
    if (c.throughProxy) {
      // The tunnel is opened to the relay's own address and port.
      EXPECT_TRUE(requests.back().starts_with("CONNECT 127.0.0.1:" + relayPort + " ")) << requests.back();
    }
  }
}

TEST_F(Published, ARequestedStopEndsATransfer) {
  // An 8 MiB file under a 9 MiB bound, so only the stop can cut it short.
  writeAll(releases + "/large", std::string(8 << 20, 'b'));
  std::stop_source stop;
  // Stop is requested before the transfer starts, so get must fail.
  stop.request_stop();
  auto ended = net::httpFetch().get(base + "large", 10s, 9 << 20, [](std::span<const char>) { return true; },
                                    stop.get_token());
  EXPECT_FALSE(ended);
  // The same file fetched without a stop arrives at its full 8 MiB.
  EXPECT_EQ(fetch(base + "large", 9 << 20).second.size(), std::size_t{8 << 20}) << "without a stop it arrives whole";
}

TEST_F(Published, AReleaseSignedWithTheToolIsInstalled) {
  // A program large enough to span many pieces, ending in its version.
  const std::string program = std::string(300000, 'p') + " version 0.8.11";
  fs::create_directories(dir / "build");
  writeAll(dir / "build/brevanta-remote", program);
  auto [manifest, code] =
      sign({"manifest", dir / "signing.key", "0.8.11", base + "brevanta-remote-0.8.11", dir / "build/brevanta-remote"});
  ASSERT_EQ(code, 0) << manifest;
  writeAll(releases + "/brevanta-remote-0.8.11", program);
  // The manifest is published under the platform's own name, where the updater looks.
  writeAll(releases + "/" + std::string(platform::platformName()) + ".json", manifest);

  platform::FakeSystemInfo sys;
  std::string installDir = dir / "opt";
  fs::create_directories(installDir);
  // The fake installation lives in a temporary opt folder, with a var folder beside it.
  sys.layout = {installDir, installDir + "/brevanta-remote", dir / "var"};
  // The installed program is an older 0.8.10 build.
  writeAll(sys.layout.installedExe, "version 0.8.10");
  platform::FakeInstallation host;
  platform::FakeSessions sessions;
  // Installer and updater share the fake system, installation and the real clock.
  brevanta::Installer installer(sys, host, util::realClock(), "0.8.10");
  brevanta::Updater updater({sys, host, sessions, installer, util::realClock(), net::httpFetch(), "0.8.10",
                             relay->url() + "/remote", publicKey, [](std::int64_t) { return 0; }});
  auto r = updater.checkUpdate([] { return true; });
  ASSERT_FALSE(r.error) << r.error.text();
  EXPECT_TRUE(r.installed);
  // The new program replaced the installed one, and the previous one was kept beside it as .old.
  EXPECT_EQ(readAll(sys.layout.installedExe), program);
  EXPECT_EQ(readAll(sys.layout.installedExe + ".old"), "version 0.8.10");

  // Signed with another key: refused.
  auto [otherKey, keyCode] = sign({"keygen", dir / "other.key"});
  ASSERT_EQ(keyCode, 0);
  brevanta::Updater stranger({sys, host, sessions, installer, util::realClock(), net::httpFetch(), "0.8.10",
                              relay->url() + "/remote", otherKey.substr(0, 44), [](std::int64_t) { return 0; }});
  // The pending record the first install wrote is removed, so the second check starts without it.
  fs::remove(updater.pendingPath());
  // The manifest signed with the first key is refused under the other public key.
  EXPECT_EQ(stranger.checkUpdate([] { return true; }).error.text(), "assinatura do manifesto inválida");
}

}  // namespace
