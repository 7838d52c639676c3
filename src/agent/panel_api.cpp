// The local HTTP API: a guard that answers only requests addressed to a loopback name (a web page
// elsewhere cannot rebind its own name onto us), the route table, the token on every /api/ route,
// and the routes themselves.
#include <openssl/crypto.h>

#include <algorithm>
#include <array>
#include <memory>
#include <optional>

#include "agent/panel_api.h"
#include "agent/web_files.h"
#include "util/json.h"

namespace brevanta {

namespace {

using net::HttpRequest;
using net::HttpResponse;

constexpr std::string_view tokenHeader = "X-Tovarelink-Token";
constexpr std::size_t smallBodyLimit = 1024;
constexpr std::size_t chatBodyLimit = 16384;  // room for a full line of multi-byte characters, escaped
// Lets the panel show that the installed copy takes over before this one goes.
constexpr std::chrono::milliseconds quitAfterInstall{800};

HttpResponse notFound() { return net::plainText(404, "404 page not found"); }

HttpResponse noContent() {
  HttpResponse r;
  r.status = 204;
  return r;
}

// Answers carry the password and the token: no cache keeps them.
HttpResponse json(std::string body) {
  HttpResponse r;
  r.set("Content-Type", "application/json");
  r.set("Cache-Control", "no-store");
  r.body = std::move(body);
  return r;
}

HttpResponse pageFile(std::string_view name, std::string_view type, std::string_view cache) {
  auto data = panelFile(name);
  if (!data) return notFound();
  HttpResponse r;
  r.set("Content-Type", std::string(type));
  if (!cache.empty()) r.set("Cache-Control", std::string(cache));
  r.body = std::string(*data);
  return r;
}

// The host part of a Host header: "host:port", or "[address]:port" for IPv6. Nothing when the
// port part is missing or the brackets and colons do not fit that shape.
std::optional<std::string_view> hostOf(std::string_view hostPort) {
  auto colon = hostPort.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  if (hostPort.substr(colon + 1).find_first_of("[]") != std::string_view::npos) return std::nullopt;
  if (hostPort.starts_with('[')) {
    auto close = hostPort.find(']');
    if (close == std::string_view::npos || close + 1 != colon) return std::nullopt;
    auto host = hostPort.substr(1, close - 1);
    if (host.find('[') != std::string_view::npos) return std::nullopt;
    return host;
  }
  auto host = hostPort.substr(0, colon);
  if (host.find_first_of(":[]") != std::string_view::npos) return std::nullopt;
  return host;
}

bool addressedToLoopback(std::string_view hostHeader) {
  auto host = hostOf(hostHeader);
  return host && (*host == "127.0.0.1" || *host == "localhost" || *host == "::1");
}

// Constant time, so the answer's timing tells nothing about how much of a guess was right.
bool tokenMatches(std::string_view sent, std::string_view token) {
  return !sent.empty() && sent.size() == token.size() && CRYPTO_memcmp(sent.data(), token.data(), sent.size()) == 0;
}

// Reads the first JSON value within the first `limit` bytes of `body` (whatever follows it does
// not count) as the fields of `record`. False for anything but an object that ends in time.
template <class T, std::size_t N>
bool decodeBody(std::string_view body, std::size_t limit, T& record,
                const std::array<util::json::Field<T>, N>& fields) {
  return util::json::decode(body.substr(0, limit), record, fields, util::json::Extent::firstValue);
}

struct ChatRequest {
  std::string text;
};
const std::array<util::json::Field<ChatRequest>, 1> chatFields{{{"text", &ChatRequest::text}}};

struct StartRequest {
  std::string relay;
  std::string accessKey;
};
const std::array<util::json::Field<StartRequest>, 2> startFields{
    {{"relay", &StartRequest::relay}, {"accessKey", &StartRequest::accessKey}}};

struct LaunchRequest {
  std::string code;
};
const std::array<util::json::Field<LaunchRequest>, 1> launchFields{{{"code", &LaunchRequest::code}}};

struct ApproveRequest {
  bool allow = false;
};
const std::array<util::json::Field<ApproveRequest>, 1> approveFields{{{"allow", &ApproveRequest::allow}}};

struct UnattendedRequest {
  bool enabled = false;
};
const std::array<util::json::Field<UnattendedRequest>, 1> unattendedFields{{{"enabled", &UnattendedRequest::enabled}}};

struct Route {
  std::string_view method;  // GET routes answer HEAD too
  std::string_view path;    // exact; "/" also takes every path no other route of its method has
  std::function<HttpResponse(const HttpRequest&)> handle;
};

bool covers(const Route& route, std::string_view path) { return route.path == path || route.path == "/"; }

// 405 with the methods the path does accept, sorted.
HttpResponse methodNotAllowed(const std::vector<Route>& table, std::string_view path) {
  std::vector<std::string_view> methods;
  for (const Route& route : table) {
    if (!covers(route, path)) continue;
    methods.push_back(route.method);
    if (route.method == "GET") methods.push_back("HEAD");
  }
  std::sort(methods.begin(), methods.end());
  methods.erase(std::unique(methods.begin(), methods.end()), methods.end());
  std::string allow;
  for (auto m : methods) allow += (allow.empty() ? "" : ", ") + std::string(m);
  HttpResponse r = net::plainText(405, "Method Not Allowed");
  r.set("Allow", allow);
  return r;
}

HttpResponse dispatch(const std::vector<Route>& table, const HttpRequest& r, std::string_view token) {
  std::string_view method = r.method == "HEAD" ? "GET" : std::string_view(r.method);
  std::string_view path = r.path();
  auto route = std::find_if(table.begin(), table.end(),
                            [&](const Route& x) { return x.method == method && x.path == path; });
  if (route == table.end())
    route = std::find_if(table.begin(), table.end(),
                         [&](const Route& x) { return x.method == method && x.path == "/"; });
  if (route == table.end()) return methodNotAllowed(table, path);
  if (route->path.starts_with("/api/") && !tokenMatches(r.header(tokenHeader), token))
    return net::plainText(403, "Acesso negado");
  return route->handle(r);
}

}  // namespace

net::HttpHandler panelRoutes(PanelController& panel, std::string token) {
  auto file = [](std::string_view name, std::string_view type, std::string_view cache) {
    return [=](const HttpRequest&) { return pageFile(name, type, cache); };
  };
  auto table = std::make_shared<const std::vector<Route>>(std::vector<Route>{
      {"GET", "/",
       [](const HttpRequest& r) {
         return r.path() == "/" ? pageFile("index.html", "text/html; charset=utf-8", "no-store") : notFound();
       }},
      {"GET", "/style.css", file("style.css", "text/css", "")},
      {"GET", "/fonts/Inter.woff2", file("fonts/Inter.woff2", "font/woff2", "public, max-age=86400")},
      {"GET", "/icon.png", file("icon.png", "image/png", "no-cache")},
      {"GET", "/i18n.js", file("i18n.js", "text/javascript", "")},
      {"GET", "/app.js", file("app.js", "text/javascript", "")},

      {"POST", "/launch",
       [&panel, token](const HttpRequest& r) {
         LaunchRequest body;
         if (!decodeBody(r.body, smallBodyLimit, body, launchFields) || !panel.redeemLaunchCode(body.code))
           return net::plainText(403, "Código de abertura inválido");
         util::json::Writer w;
         w.beginObject();
         w.key("token");
         w.string(token);
         w.endObject();
         return json(w.text() + "\n");
       }},

      {"GET", "/api/chat", [&panel](const HttpRequest&) { return json(chatJSON(panel.chatHistory()) + "\n"); }},
      {"POST", "/api/chat",
       [&panel](const HttpRequest& r) {
         ChatRequest body;
         if (!decodeBody(r.body, chatBodyLimit, body, chatFields)) return net::plainText(400, "Pedido inválido");
         if (panel.chatFromLocal(body.text)) return net::plainText(409, "Sem sessão ativa");
         return noContent();
       }},
      {"GET", "/api/status",
       [&panel](const HttpRequest&) {
         panel.panelPolled();
         return json(wire::Marshal(panel.status()) + "\n");
       }},
      {"POST", "/api/start",
       [&panel](const HttpRequest& r) {
         // A body past the cap is no panel's: refused whole, and the connection is not kept.
         bool oversized = r.body.size() > smallBodyLimit;
         StartRequest body;
         if (oversized || !decodeBody(r.body, smallBodyLimit, body, startFields)) {
           HttpResponse refused = net::plainText(400, "Dados inválidos");
           refused.closeConnection = oversized;
           return refused;
         }
         if (util::Error e = panel.start(body.relay, body.accessKey)) return net::plainText(400, e.text());
         return noContent();
       }},
      {"POST", "/api/stop",
       [&panel](const HttpRequest&) {
         panel.stop();
         return noContent();
       }},
      {"POST", "/api/new-password",
       [&panel](const HttpRequest&) {
         if (util::Error e = panel.newPassword()) return net::plainText(400, e.text());
         return noContent();
       }},
      {"POST", "/api/approve",
       [&panel](const HttpRequest& r) {
         ApproveRequest body;
         if (!decodeBody(r.body, smallBodyLimit, body, approveFields)) return net::plainText(400, "Pedido inválido");
         if (util::Error e = panel.answerApproval(body.allow)) return net::plainText(409, e.text());
         return noContent();
       }},
      {"POST", "/api/install",
       [&panel](const HttpRequest&) {
         if (panel.runningInstalled()) return net::plainText(400, "Instalação indisponível aqui");
         if (util::Error e = panel.install()) return net::plainText(400, e.text());
         panel.quitAfter(quitAfterInstall);
         return noContent();
       }},
      {"POST", "/api/unattended",
       [&panel](const HttpRequest& r) {
         UnattendedRequest body;
         if (!decodeBody(r.body, smallBodyLimit, body, unattendedFields)) return net::plainText(400, "Pedido inválido");
         if (!panel.runningInstalled()) return net::plainText(400, "Disponível só na versão instalada");
         if (panel.setUnattended(body.enabled)) return net::plainText(500, "Não foi possível gravar a configuração");
         return noContent();
       }},
      {"POST", "/api/end-session",
       [&panel](const HttpRequest&) {
         panel.endSession();
         return noContent();
       }},
      {"POST", "/api/exit",
       [&panel](const HttpRequest&) {
         HttpResponse r = noContent();
         r.afterWrite = [&panel] { panel.quitNow(); };  // the panel gets its answer before the program goes
         return r;
       }},
  });
  return [table, token = std::move(token)](const HttpRequest& r) {
    if (!addressedToLoopback(r.header("Host"))) return net::plainText(403, "Acesso local apenas");
    HttpResponse res = dispatch(*table, r, token);
    res.set("X-Frame-Options", "DENY");
    res.set("X-Content-Type-Options", "nosniff");
    return res;
  };
}

}  // namespace brevanta
