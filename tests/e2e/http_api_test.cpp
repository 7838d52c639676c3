// The agent's local HTTP API over real loopback requests: the Host guard, the token, the route
// table and every route, against a real agent without a relay.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <thread>

#include "agent/agent.h"
#include "agent/web_files.h"
#include "platform/fake/fake_dialogs.h"
#include "platform/fake/fake_system_info.h"
#include "support/fake_clock.h"
#include "support/http_client.h"
#include "support/temp_dir.h"

namespace {

using namespace std::chrono_literals;
using testing_support::FakeClock;
using testing_support::HttpClient;
using testing_support::HttpHeaders;
using testing_support::HttpReply;
using testing_support::rawRequest;

// A fixed 48-character lowercase token. The token test varies it by length, by its last character
// and by letter case.
const std::string token = "5f0c1e3a9b7d24680ace13579bdf02468ace13579bdf0246";
// The first field is the agent's id and the second its password, as the status test reads them
// back.
const brevanta::Identity agentIdentity{"123456789012", "24681357", "0123456789abcdef0123456789abcdef", false};

// Runs a real agent behind a real HTTP server on a loopback port. The server is fed from its own
// thread, and the clock, dialogs and system info are fakes the tests can steer.
struct Api {
  testing_support::TempDir home;
  FakeClock clock;
  platform::FakeDialogs dialogs;
  platform::FakeSystemInfo sys;
  std::unique_ptr<brevanta::Agent> a;
  boost::asio::io_context io;
  std::unique_ptr<net::HttpServer> server;
  std::thread serving;
  unsigned short port = 0;

  explicit Api(bool installed = false) {
    // With autoAdvance off, waits such as the install delay or the launch code's life pass only
    // through advance().
    clock.autoAdvance = false;  // time moves only when a test says so
    // A standalone run is simulated by an executable under Downloads. With installed set to true,
    // the fake's default executable is kept; the tests show the agent then refuses install and
    // allows unattended mode.
    if (!installed) sys.exe = "/home/test/Downloads/brevanta-remote";
    sys.env["TOVARELINK_IDENTITY_FILE"] = home / "identity.json";
    a = std::make_unique<brevanta::Agent>(agentIdentity, false, token,
                                          brevanta::AgentSettings{"0.8.10", "wss://relay.example/remote", ""}, clock,
                                          dialogs, sys);
    // The socket is bound before the server starts, so the port is known and requests cannot
    // arrive before the bind.
    boost::asio::ip::tcp::acceptor listener(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
    port = listener.local_endpoint().port();
    server = std::make_unique<net::HttpServer>(a->routes());
    // The lambda is mutable so the captured listener can be moved again into serve().
    serving = std::thread([this, l = std::move(listener)]() mutable { server->serve(std::move(l)); });
  }
  ~Api() {
    // The server is shut down with no grace period before the join; otherwise the serving thread
    // would never return.
    server->shutdown(0ms);
    serving.join();
  }

  std::string host() const { return "127.0.0.1:" + std::to_string(port); }
  // A request from the panel: the right Host and, unless told otherwise, the right token.
  std::string request(std::string_view method, std::string_view target, std::string_view body = {},
                      std::optional<std::string> sentToken = token) const {
    HttpHeaders headers{{"Host", host()}};
    if (sentToken) headers.emplace_back("X-Tovarelink-Token", *sentToken);
    return rawRequest(method, target, headers, body);
  }
  // Each call opens a new connection. A failed call yields a default HttpReply, whose status never
  // matches what the tests expect.
  HttpReply call(std::string_view raw) const {
    HttpClient c(port);
    auto reply = c.call(raw);
    EXPECT_TRUE(reply) << "no reply to " << raw.substr(0, raw.find('\r'));
    return reply.value_or(HttpReply{});
  }
  HttpReply call(std::string_view method, std::string_view target, std::string_view body = {}) const {
    return call(request(method, target, body));
  }
};

// Plain-text replies end their body with a newline and carry the content-type and nosniff headers.
void expectPlain(const HttpReply& r, unsigned status, const std::string& text) {
  EXPECT_EQ(r.status, status);
  EXPECT_EQ(r.body, text + "\n");
  EXPECT_EQ(r.header("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_EQ(r.header("X-Content-Type-Options"), "nosniff");
}

TEST(HttpApi, OnlyALoopbackNameWithAPortGetsPastTheGuard) {
  Api api;
  struct Case {
    std::optional<std::string> host;  // nothing: no Host header at all
    bool passes;
  };
  const std::string port = std::to_string(api.port);
  const Case cases[] = {
      {"127.0.0.1:" + port, true},
      {"localhost:" + port, true},
      {"[::1]:" + port, true},
      {"localhost", false},
      {"[::1]", false},
      {"::1:" + port, false},
      {"LOCALHOST:" + port, false},
      {"127.0.0.2:" + port, false},
      {"example.com:" + port, false},
      {"localhost.example.com:" + port, false},
      {"localhost:" + port + "]", false},
      {"", false},
      {std::nullopt, false},
  };
  for (const Case& c : cases) {
    // The guard is checked both on the page and on an API route, and passing replies carry
    // X-Frame-Options DENY.
    for (std::string target : {"/", "/api/status"}) {
      SCOPED_TRACE(c.host.value_or("(no Host)") + " " + target);
      HttpHeaders headers{{"X-Tovarelink-Token", token}};
      if (c.host) headers.emplace_back("Host", *c.host);
      HttpReply r = api.call(rawRequest("GET", target, headers));
      if (c.passes) {
        EXPECT_EQ(r.status, 200u);
        EXPECT_EQ(r.header("X-Frame-Options"), "DENY");
      } else {
        expectPlain(r, 403, "Acesso local apenas");
      }
    }
  }
  // The clock never moves here, so the last-seen time of the panel equals now only if some passing
  // status request recorded it.
  EXPECT_EQ(api.a->panelLastSeen(), api.clock.now()) << "the passing status requests counted";
}

// Each case uses a new Api, because a passing case closes the quit signal and replaces the
// password.
TEST(HttpApi, EveryApiRouteWantsTheExactToken) {
  struct Case {
    const char* name;
    std::optional<std::string> sent;
    bool passes;
  };
  const Case cases[] = {
      {"missing", std::nullopt, false},
      {"empty", "", false},
      {"one character more", token + "0", false},
      {"one character less", token.substr(0, token.size() - 1), false},
      {"last character changed", token.substr(0, token.size() - 1) + "7", false},
      {"other letter case", "5F0C1E3A9B7D24680ACE13579BDF02468ACE13579BDF0246", false},
      {"right", token, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Api api;
    HttpReply status = api.call(api.request("GET", "/api/status", {}, c.sent));
    HttpReply exit = api.call(api.request("POST", "/api/exit", {}, c.sent));
    HttpReply password = api.call(api.request("POST", "/api/new-password", {}, c.sent));
    if (c.passes) {
      EXPECT_EQ(status.status, 200u);
      EXPECT_EQ(exit.status, 204u);
      EXPECT_EQ(password.status, 204u);
      EXPECT_EQ(api.a->panelLastSeen(), api.clock.now());
      EXPECT_TRUE(api.a->quit.closed());
      EXPECT_NE(api.a->password(), agentIdentity.password);
    } else {
      for (const HttpReply* r : {&status, &exit, &password}) expectPlain(*r, 403, "Acesso negado");
      // A refused status leaves the last-seen time at its default value.
      EXPECT_EQ(api.a->panelLastSeen(), util::Clock::time_point{}) << "a refused status is no panel's visit";
      EXPECT_FALSE(api.a->quit.closed());
      EXPECT_EQ(api.a->password(), agentIdentity.password);
    }
  }
}

// The address a browser is started with carries a launch code, which the page trades once for the
// token: whoever reads the code off the command line later finds it spent.
TEST(HttpApi, ALaunchCodeTradesOnceForTheToken) {
  Api api;
  const std::string address = "http://" + api.host() + "/";
  std::string url = api.a->panelLaunchURL(address);
  // The launch code follows the "#c=" fragment marker, which is 3 characters long, and the token
  // itself never appears in the URL.
  ASSERT_TRUE(url.starts_with(address + "#c=")) << url;
  EXPECT_EQ(url.find(token), std::string::npos);
  const std::string code = url.substr(address.size() + 3);
  const std::string body = R"({"code":")" + code + R"("})";

  // /launch needs no token. The first trade returns the token with Cache-Control no-store, and the
  // same code is refused the second time.
  HttpReply first = api.call(api.request("POST", "/launch", body, std::nullopt));
  EXPECT_EQ(first.status, 200u);
  EXPECT_EQ(first.body, R"({"token":")" + token + "\"}\n");
  EXPECT_EQ(first.header("Cache-Control"), "no-store");
  expectPlain(api.call(api.request("POST", "/launch", body, std::nullopt)), 403, "Código de abertura inválido");

  // An empty code, a wrong code, a missing code and a body that is not JSON all get the same
  // refusal.
  for (const std::string& wrong : {std::string(R"({"code":""})"), std::string(R"({"code":"00"})"), std::string("{}"),
                                   std::string("not json")})
    expectPlain(api.call(api.request("POST", "/launch", wrong, std::nullopt)), 403, "Código de abertura inválido");

  // Codes live two minutes.
  std::string late = api.a->panelLaunchURL(address).substr(address.size() + 3);
  api.clock.advance(brevanta::launchCodeLife + 1ms);
  expectPlain(api.call(api.request("POST", "/launch", R"({"code":")" + late + R"("})", std::nullopt)), 403,
              "Código de abertura inválido");
}

TEST(HttpApi, PathsWithoutARouteOrMethodAreRefusedWithoutTheToken) {
  Api api;
  struct Case {
    const char* method;
    const char* target;
    unsigned status;
    const char* allow;  // the Allow header of a 405
  };
  // Routing comes before the token check: unknown paths get 404 and wrong methods get 405 with an
  // Allow list, all without a token. GET on /api/exit is a 404 because only POST is routed there,
  // and the panel files are served only under their own names.
  const Case cases[] = {
      {"GET", "/nothing", 404, ""},
      {"GET", "/fonts/LICENSE.txt", 404, ""},
      {"GET", "/index.html", 404, ""},
      {"GET", "/web/app.js", 404, ""},
      {"GET", "/api/unknown", 404, ""},
      {"GET", "/api/exit", 404, ""},
      {"HEAD", "/nothing", 404, ""},
      {"POST", "/nothing", 405, "GET, HEAD"},
      {"POST", "/api/status", 405, "GET, HEAD"},
      {"PUT", "/", 405, "GET, HEAD"},
      {"DELETE", "/api/chat", 405, "GET, HEAD, POST"},
      {"PATCH", "/api/exit", 405, "GET, HEAD, POST"},
      {"OPTIONS", "/api/status", 405, "GET, HEAD"},
      {"OPTIONS", "/", 405, "GET, HEAD"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.target);
    // As a page elsewhere would send it: an Origin, a preflight's question, no token.
    HttpReply r = api.call(rawRequest(c.method, c.target,
                                      {{"Host", api.host()},
                                       {"Origin", "http://evil.example"},
                                       {"Access-Control-Request-Method", "POST"}}));
    EXPECT_EQ(r.status, c.status);
    if (std::string(c.method) != "HEAD") {
      EXPECT_EQ(r.body, c.status == 404 ? "404 page not found\n" : "Method Not Allowed\n");
    }
    EXPECT_EQ(r.header("Allow"), c.allow);
    EXPECT_EQ(r.header("Content-Type"), "text/plain; charset=utf-8");
    EXPECT_EQ(r.header("X-Frame-Options"), "DENY");
    EXPECT_EQ(r.header("X-Content-Type-Options"), "nosniff");
    EXPECT_FALSE(r.hasHeaderStarting("Access-Control-"));
  }
  // None of these refused requests reached the exit route.
  EXPECT_FALSE(api.a->quit.closed());
}

TEST(HttpApi, ThePageAndItsFilesComeFromTheEmbeddedPanel) {
  Api api;
  struct Case {
    const char* target;
    const char* file;
    const char* type;
    const char* cache;  // empty: no Cache-Control at all
  };
  const Case cases[] = {
      {"/", "index.html", "text/html; charset=utf-8", "no-store"},
      {"/?lang=en", "index.html", "text/html; charset=utf-8", "no-store"},
      {"/style.css", "style.css", "text/css", ""},
      {"/fonts/Inter.woff2", "fonts/Inter.woff2", "font/woff2", "public, max-age=86400"},
      {"/icon.png", "icon.png", "image/png", "no-cache"},
      {"/i18n.js", "i18n.js", "text/javascript", ""},
      {"/app.js", "app.js", "text/javascript", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    // The panel files are requested without a token. Each has its own content type and caching
    // rule: no-store for the page, one day for fonts, no-cache for the icon, and none for the
    // rest.
    HttpReply r = api.call(rawRequest("GET", c.target, {{"Host", "localhost:" + std::to_string(api.port)}}));
    auto file = brevanta::panelFile(c.file);
    if (!file) {  // built without it: the route has nothing to serve
      EXPECT_EQ(r.status, 404u);
      continue;
    }
    EXPECT_EQ(r.status, 200u);
    EXPECT_EQ(r.body, *file);
    EXPECT_EQ(r.header("Content-Type"), c.type);
    EXPECT_EQ(r.header("Cache-Control"), c.cache);
    // header() returns an empty string when the header is missing, so has() is what proves
    // Cache-Control is really absent.
    EXPECT_EQ(r.has("Cache-Control"), *c.cache != '\0');
    EXPECT_EQ(r.header("X-Frame-Options"), "DENY");
    EXPECT_EQ(r.header("X-Content-Type-Options"), "nosniff");
    EXPECT_EQ(r.body.find(token), std::string::npos);
  }
  ASSERT_TRUE(brevanta::panelFile("index.html")) << "the panel's page is embedded";
  ASSERT_TRUE(brevanta::panelFile("icon.png"));
  // The well-known PNG signature at the start shows the binary file was not altered as text.
  EXPECT_TRUE(brevanta::panelFile("icon.png")->starts_with("\x89PNG\r\n\x1a\n")) << "binary files arrive intact";
}

TEST(HttpApi, HeadAnswersLikeGetWithoutTheBody) {
  Api api;
  HttpClient c(api.port);
  // The HEAD reply carries the full page's Content-Length but no body. The second request on the
  // same connection only parses correctly if no body bytes were sent.
  auto head = c.call(api.request("HEAD", "/"));
  ASSERT_TRUE(head);
  EXPECT_EQ(head->status, 200u);
  EXPECT_EQ(head->header("Content-Type"), "text/html; charset=utf-8");
  EXPECT_EQ(head->header("Content-Length"), std::to_string(brevanta::panelFile("index.html")->size()));
  EXPECT_EQ(head->header("X-Frame-Options"), "DENY");
  auto status = c.call(api.request("HEAD", "/api/status"));  // same connection: no stray body came
  ASSERT_TRUE(status);
  EXPECT_EQ(status->status, 200u);
  EXPECT_EQ(status->header("Content-Type"), "application/json");
  // A HEAD on status also counts as a visit from the panel.
  EXPECT_EQ(api.a->panelLastSeen(), api.clock.now());
}

TEST(HttpApi, StatusOfAFreshStandaloneAgent) {
  Api api;
  // The query string is ignored. Fields with no value are left out of the JSON entirely, rather
  // than sent as null or false.
  HttpReply r = api.call("GET", "/api/status?t=1");
  EXPECT_EQ(r.status, 200u);
  EXPECT_EQ(r.header("Content-Type"), "application/json");
  ASSERT_TRUE(r.body.ends_with("}\n"));
  auto json = nlohmann::json::parse(r.body);
  EXPECT_EQ(json["type"], "status");
  EXPECT_EQ(json["id"], agentIdentity.id);
  EXPECT_EQ(json["code"], agentIdentity.password);
  EXPECT_EQ(json["action"], brevanta::stateStopped);
  EXPECT_EQ(json["relay"], "wss://relay.example/remote");
  // canInstall is true because this Api simulates a standalone copy.
  EXPECT_EQ(json["canInstall"], true);
  for (const char* absent : {"text", "width", "height", "connected", "size", "installed", "unattended"})
    EXPECT_FALSE(json.contains(absent)) << absent;
  EXPECT_EQ(r.body.find(token), std::string::npos) << "no route hands out the token";
}

// The body rules every route with a JSON body shares, seen through /api/approve: a body that
// decodes reaches the agent, which has no request waiting.
TEST(HttpApi, BodiesDecodeTheirFirstJsonObjectWithinTheLimit) {
  Api api;
  struct Case {
    const char* name;
    std::string body;
    bool decodes;
  };
  // Only the first JSON value is read, and whatever follows it is ignored. Keys match without
  // regard to case, and unknown keys or null values pass. "{", 1022 spaces and "}" make 1024 bytes
  // and decode, while one more space is over the limit.
  const Case cases[] = {
      {"empty object", "{}", true},
      {"known key", R"({"allow":true})", true},
      {"key in another case", R"({"ALLOW":false})", true},
      {"unknown key", R"({"other":[1,2]})", true},
      {"null value", R"({"allow":null})", true},
      {"anything after the first value", R"({"allow":true} and then {"allow":"no"})", true},
      {"object ending at the limit", "{" + std::string(1022, ' ') + "}", true},
      {"empty body", "", false},
      {"malformed", R"({"allow":)", false},
      {"not an object", "[true]", false},
      {"null", "null", false},
      {"wrong type", R"({"allow":"yes"})", false},
      {"object not ended within the limit", "{" + std::string(1023, ' ') + "}", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A body that decodes reaches the agent, which answers 409 because no access request is
    // pending; a body that does not decode is refused with 400.
    HttpReply r = api.call("POST", "/api/approve", c.body);
    if (c.decodes) {
      expectPlain(r, 409, "não há pedido de acesso");
    } else {
      expectPlain(r, 400, "Pedido inválido");
    }
    EXPECT_EQ(r.header("X-Frame-Options"), "DENY");
  }
}

TEST(HttpApi, ChatKeepsTheLocalLineAndNeedsASessionToSendIt) {
  Api api;
  HttpReply empty = api.call("GET", "/api/chat");
  EXPECT_EQ(empty.status, 200u);
  EXPECT_EQ(empty.header("Content-Type"), "application/json");
  // An empty chat history is sent as the JSON value null.
  EXPECT_EQ(empty.body, "null\n");

  // Whitespace-only text is accepted but not recorded, since the history later holds one line.
  EXPECT_EQ(api.call("POST", "/api/chat", R"({"text":"   "})").status, 204u) << "nothing to send";
  std::string longLine(10000, 'x');
  // Without a session the line is refused with 409, but it is still recorded, cut down to
  // maxChatText characters.
  expectPlain(api.call("POST", "/api/chat", R"({"text":")" + longLine + R"("})"), 409, "Sem sessão ativa");

  HttpReply history = api.call("GET", "/api/chat");
  EXPECT_EQ(history.status, 200u);
  auto lines = nlohmann::json::parse(history.body);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0]["from"], brevanta::chatFromLocalUser);
  EXPECT_EQ(lines[0]["text"], std::string(brevanta::maxChatText, 'x'));

  // 16384 characters inside the text value keep the object from ending within the body limit, so
  // it is refused as invalid, just like a number given as text.
  std::string unfinished = R"({"text":")" + std::string(16384, 'y') + R"("})";
  expectPlain(api.call("POST", "/api/chat", unfinished), 400, "Pedido inválido");
  expectPlain(api.call("POST", "/api/chat", R"({"text":7})"), 400, "Pedido inválido");
  EXPECT_EQ(api.a->chatHistory().size(), 1u);
}

TEST(HttpApi, StartTakesItsBodyWithinAHardCap) {
  Api api;
  // {"relay":"ws://127.0.0.1:1/remote","accessKey":"…"} padded inside the key to exactly 1024 bytes.
  std::string head = R"({"relay":"ws://127.0.0.1:1/remote","accessKey":")";
  std::string exact = head + std::string(1024 - head.size() - 2, 'k') + R"("})";
  ASSERT_EQ(exact.size(), 1024u);
  HttpClient c(api.port);
  auto started = c.call(api.request("POST", "/api/start", exact));
  ASSERT_TRUE(started);
  EXPECT_EQ(started->status, 204u);
  EXPECT_EQ(api.a->relayAddress(), "ws://127.0.0.1:1/remote");
  EXPECT_NE(api.a->stateWord(), brevanta::stateStopped);
  // Stop is sent on the same connection, which shows the server read the whole 1024-byte body.
  auto stopped = c.call(api.request("POST", "/api/stop"));  // the connection stays usable
  ASSERT_TRUE(stopped);
  EXPECT_EQ(stopped->status, 204u);
  EXPECT_EQ(api.a->stateWord(), brevanta::stateStopped);

  // 1025 bytes, one past the cap, is refused with 400, and the server closes the connection.
  std::string over = head + std::string(1024 - head.size(), 'k') + "k";  // 1025 bytes, the value not ended
  HttpClient overClient(api.port);
  auto refused = overClient.call(api.request("POST", "/api/start", over));
  ASSERT_TRUE(refused);
  expectPlain(*refused, 400, "Dados inválidos");
  EXPECT_TRUE(overClient.closedByServer());

  expectPlain(api.call("POST", "/api/start", "{"), 400, "Dados inválidos");
  expectPlain(api.call("POST", "/api/start", R"({"relay":"ws://relay.example/remote"})"), 400,
              "use wss:// para conexão pela internet");
  EXPECT_EQ(api.a->stateWord(), brevanta::stateStopped);
}

TEST(HttpApi, NewPasswordIsSavedOrRefusedWithItsReason) {
  Api api;
  EXPECT_EQ(api.call("POST", "/api/new-password").status, 204u);
  std::string fresh = api.a->password();
  EXPECT_NE(fresh, agentIdentity.password);
  // The new password is written to the identity file in the temporary home.
  EXPECT_NE(testing_support::readAll(api.home / "identity.json").find(fresh), std::string::npos);

  // The variable is changed after construction, so the identity path is read again when saving. A
  // failed save keeps the current password.
  api.sys.env["TOVARELINK_IDENTITY_FILE"] = "/dev/null/identity.json";  // no folder can be made there
  expectPlain(api.call("POST", "/api/new-password"), 400, "não foi possível gravar a nova senha");
  EXPECT_EQ(api.a->password(), fresh);
}

TEST(HttpApi, InstallIsRefusedOnTheInstalledCopyAndByThisBuild) {
  {
    Api installed(true);
    // The installed copy refuses install outright. The standalone copy's default install request
    // fails with a "not completed" reply and does not quit.
    expectPlain(installed.call("POST", "/api/install"), 400, "Instalação indisponível aqui");
  }
  Api api;
  expectPlain(api.call("POST", "/api/install"), 400, "a instalação não foi concluída");
  EXPECT_FALSE(api.a->quit.closed());
}

TEST(HttpApi, ASuccessfulInstallQuitsShortlyAfterItsReply) {
  Api api;
  // A default util::Error stands for success here.
  api.a->requestInstall = [] { return util::Error(); };
  EXPECT_EQ(api.call("POST", "/api/install").status, 204u);
  // The reply comes first. The agent then waits 800 ms on the fake clock before closing the quit
  // signal, and awaitWaits(1) makes sure that wait has been registered before the clock is
  // advanced.
  ASSERT_TRUE(api.clock.awaitWaits(1));
  EXPECT_EQ(api.clock.waits().back(), 800ms);
  EXPECT_FALSE(api.a->quit.closed());
  api.clock.advance(800ms);
  EXPECT_TRUE(api.a->quit.waitFor(5s));
}

TEST(HttpApi, UnattendedChecksTheBodyThenTheInstalledCopyThenSaves) {
  Api standalone;
  // The checks come in this order: the body's type first (a number is not a boolean, even on a
  // standalone copy), then the installed check, then the save.
  expectPlain(standalone.call("POST", "/api/unattended", R"({"enabled":1})"), 400, "Pedido inválido");
  expectPlain(standalone.call("POST", "/api/unattended", R"({"enabled":true})"), 400,
              "Disponível só na versão instalada");

  Api installed(true);
  // The key matches regardless of case, and the setting is saved to the identity file.
  EXPECT_EQ(installed.call("POST", "/api/unattended", R"({"Enabled":true})").status, 204u);
  EXPECT_EQ(installed.a->status().Unattended, true);
  auto saved = nlohmann::json::parse(testing_support::readAll(installed.home / "identity.json"));
  EXPECT_EQ(saved["unattended"], true);

  installed.sys.env["TOVARELINK_IDENTITY_FILE"] = "/dev/null/identity.json";
  // When the save fails, the reply is 500 and the setting keeps its saved value.
  expectPlain(installed.call("POST", "/api/unattended", R"({"enabled":false})"), 500,
              "Não foi possível gravar a configuração");
  EXPECT_EQ(installed.a->status().Unattended, true) << "the switch follows only a saved identity";
}

TEST(HttpApi, EndSessionWithoutAViewerIsHarmless) {
  Api api;
  HttpReply r = api.call("POST", "/api/end-session");
  // Ending a session when no viewer is admitted still answers 204 with an empty body and changes
  // no state.
  EXPECT_EQ(r.status, 204u);
  EXPECT_TRUE(r.body.empty());
  EXPECT_FALSE(api.a->viewerAdmitted());
  EXPECT_EQ(api.a->stateWord(), brevanta::stateStopped);
}

TEST(HttpApi, ExitAnswersThenClosesTheQuitSignalAndASecondExitIsHarmless) {
  Api api;
  HttpReply first = api.call("POST", "/api/exit");
  EXPECT_EQ(first.status, 204u);
  // The quit signal may close just after the reply, hence waitFor. A second exit is answered 204
  // as well.
  EXPECT_TRUE(api.a->quit.waitFor(5s));
  EXPECT_EQ(api.call("POST", "/api/exit").status, 204u);
  EXPECT_TRUE(api.a->quit.closed());
}

TEST(HttpApi, ABodyPastTheServerCapGets413) {
  Api api;
  HttpClient c(api.port);
  // Content-Length declares 2000000 bytes, but no body is sent. The server answers 413 from the
  // header alone and closes the connection.
  auto r = c.call(rawRequest("POST", "/api/chat",
                             {{"Host", api.host()}, {"X-Tovarelink-Token", token}, {"Content-Length", "2000000"}}));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 413u);
  EXPECT_TRUE(c.closedByServer());
}

}  // namespace
