// The relay's web site: which file each request gets, with which type, and the headers every
// answer carries.
#include "relay/static_site.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

// A small embedded tree covering each content type under test. It has HTML, JavaScript, CSS, a
// file with no extension served as plain text, a nested path and an empty file.
const relay::EmbeddedFile files[] = {
    {"index.html", "<!doctype html>page"},
    {"app.js", "export {};"},
    {"viewer.css", "body{}"},
    {"vendor/noble-curves/ed25519.js", "export const x = 1;"},
    {"vendor/noble-curves/LICENSE", "MIT"},
    {"empty.js", ""},
};

std::string header(const relay::StaticReply& r, std::string_view name) {
  auto it = std::find_if(r.headers.begin(), r.headers.end(), [&](const auto& h) { return h.first == name; });
  return it == r.headers.end() ? std::string("<none>") : it->second;
}

TEST(StaticSite, AnswersEachPathWithItsFileAndType) {
  relay::StaticSite site(files);
  struct Case {
    std::string_view method, target;
    unsigned status;
    std::string_view body, type;
  };
  // The root and a query string both serve index.html. Otherwise the target is matched literally,
  // so dot segments, percent escapes, a double slash, a missing leading slash and a name lacking
  // its extension all get 404. Any method other than GET or HEAD gets 405.
  const Case cases[] = {
      {"GET", "/", 200, "<!doctype html>page", "text/html; charset=utf-8"},
      {"GET", "/?id=123", 200, "<!doctype html>page", "text/html; charset=utf-8"},
      {"GET", "/index.html", 200, "<!doctype html>page", "text/html; charset=utf-8"},
      {"GET", "/app.js", 200, "export {};", "text/javascript; charset=utf-8"},
      {"GET", "/viewer.css", 200, "body{}", "text/css; charset=utf-8"},
      {"GET", "/vendor/noble-curves/ed25519.js", 200, "export const x = 1;", "text/javascript; charset=utf-8"},
      {"GET", "/vendor/noble-curves/LICENSE", 200, "MIT", "text/plain; charset=utf-8"},
      {"GET", "/empty.js", 200, "", "text/javascript; charset=utf-8"},
      {"HEAD", "/app.js", 200, "export {};", "text/javascript; charset=utf-8"},
      {"GET", "/missing.js", 404, "", "<none>"},
      {"GET", "/vendor/../app.js", 404, "", "<none>"},
      {"GET", "/%61pp.js", 404, "", "<none>"},
      {"GET", "//app.js", 404, "", "<none>"},
      {"GET", "app.js", 404, "", "<none>"},
      {"GET", "/viewer", 404, "", "<none>"},
      {"POST", "/", 405, "", "<none>"},
      {"PUT", "/app.js", 405, "", "<none>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + std::string(c.target));
    // After the target come the Host, the If-None-Match value and whether the connection uses TLS;
    // the later tests vary these.
    relay::StaticReply r = site.answer(c.method, c.target, "127.0.0.1:8080", "", false);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.body, c.body);
    EXPECT_EQ(header(r, "Content-Type"), c.type);
    // Every reply, 404 and 405 included, carries nosniff and DENY.
    EXPECT_EQ(header(r, "X-Content-Type-Options"), "nosniff");
    EXPECT_EQ(header(r, "X-Frame-Options"), "DENY");
    if (c.status == 405) {
      EXPECT_EQ(header(r, "Allow"), "GET, HEAD");
    }
  }
}

TEST(StaticSite, PolicyAllowsOnlyOwnScriptsAndTheRelaysOwnSocket) {
  relay::StaticSite site(files);
  struct Case {
    std::string_view host;
    bool tls;
    std::string_view connect;
  };
  const Case cases[] = {
      {"127.0.0.1:8080", false, "connect-src 'self' ws://127.0.0.1:8080;"},
      {"relay.example.org", true, "connect-src 'self' wss://relay.example.org;"},
      {"[::1]:9000", false, "connect-src 'self' ws://[::1]:9000;"},
      // A Host that is not a plain name and port is not written into the policy.
      {"evil.org; script-src *", true, "connect-src 'self';"},
      {"", true, "connect-src 'self';"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.host);
    // Besides connect-src, each policy keeps default-src 'none', scripts from the site only and no
    // framing.
    std::string csp = header(site.answer("GET", "/", c.host, "", c.tls), "Content-Security-Policy");
    EXPECT_NE(csp.find(c.connect), std::string::npos) << csp;
    EXPECT_NE(csp.find("script-src 'self';"), std::string::npos) << csp;
    EXPECT_NE(csp.find("default-src 'none'"), std::string::npos) << csp;
    EXPECT_NE(csp.find("frame-ancestors 'none'"), std::string::npos) << csp;
    // No source containing the word unsafe may appear anywhere in the policy.
    EXPECT_EQ(csp.find("unsafe"), std::string::npos) << csp;
  }
}

TEST(StaticSite, RevalidatesByETag) {
  relay::StaticSite site(files);
  relay::StaticReply first = site.answer("GET", "/app.js", "h", "", false);
  const std::string etag = header(first, "ETag");
  ASSERT_EQ(etag.size(), 34u) << etag;  // 32 hexadecimal digits in quotes
  EXPECT_EQ(header(first, "Cache-Control"), "no-cache");
  // Each file gets its own tag, so a tag from one path does not match another.
  EXPECT_NE(header(site.answer("GET", "/viewer.css", "h", "", false), "ETag"), etag);

  struct Case {
    std::string ifNoneMatch;
    unsigned status;
  };
  // A 304 comes for the exact tag, its weak W/ form, a list containing it, or *. An unrelated tag
  // or an empty header gives the full 200 reply. A 304 carries no body.
  const Case cases[] = {
      {etag, 304}, {"W/" + etag, 304}, {"\"0000\", " + etag, 304}, {"*", 304}, {"\"0000\"", 200}, {"", 200},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ifNoneMatch);
    relay::StaticReply r = site.answer("GET", "/app.js", "h", c.ifNoneMatch, false);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.body.empty(), c.status == 304);
  }
}

}  // namespace
