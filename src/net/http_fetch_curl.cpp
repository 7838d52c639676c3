// HttpFetch on libcurl built with OpenSSL: the same trusted authorities as the relay link (the
// platform's store, plus SSL_CERT_FILE), https only, redirects included.
#include <curl/curl.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <mutex>

#include <fmt/core.h>

#include "net/http_fetch.h"
#include "platform/trust_store.h"

namespace net {

namespace {

constexpr long maxRedirects = 10;

struct Transfer {
  const HttpFetch::Sink* sink;
  std::size_t left;   // bytes the bound still lets through
  bool cut = false;   // the bound was reached: the rest is not wanted
  bool refused = false;
  std::stop_token stop;
};

std::size_t onBody(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::size_t n = size * count;
  const std::size_t take = std::min(n, t->left);
  if (take > 0 && !(*t->sink)(std::span<const char>(data, take))) {
    t->refused = true;
    return 0;
  }
  t->left -= take;
  if (take < n) {
    t->cut = true;
    return 0;  // ends the transfer
  }
  return n;
}

// Called while the transfer runs: a requested stop ends it.
int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<Transfer*>(user)->stop.stop_requested() ? 1 : 0;
}

CURLcode onTLSContext(CURL*, void* context, void*) {
  return platform::loadSystemTrustStore(static_cast<SSL_CTX*>(context)) ? CURLE_SSL_CACERT_BADFILE : CURLE_OK;
}

class CurlFetch final : public HttpFetch {
 public:
  CurlFetch() { curl_global_init(CURL_GLOBAL_DEFAULT); }

  util::Result<long> get(const std::string& url, std::chrono::milliseconds limit, std::size_t maxBody,
                         const Sink& sink, std::stop_token stop) override {
    CURL* curl = curl_easy_init();
    if (!curl) return util::Error("libcurl indisponível");
    Transfer transfer{&sink, maxBody, false, false, stop};
    char problem[CURL_ERROR_SIZE] = "";
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, maxRedirects);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(limit.count()));
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_CTX_FUNCTION, onTLSContext);
    curl_easy_setopt(curl, CURLOPT_CA_CACHE_TIMEOUT, 0L);  // the store is ours to fill, each time anew
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, onBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, onProgress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &transfer);
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, problem);
    curl_easy_setopt(curl, CURLOPT_USERAGENT, "Brevanta Remote");
    CURLcode rc = curl_easy_perform(curl);
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    curl_easy_cleanup(curl);
    if (transfer.refused) return util::Error(fmt::format("GET {}: interrompido", url));
    if (rc != CURLE_OK && !(rc == CURLE_WRITE_ERROR && transfer.cut))
      return util::Error(fmt::format("GET {}: {}", url, *problem ? problem : curl_easy_strerror(rc)));
    return status;
  }
};

}  // namespace

HttpFetch& httpFetch() {
  static CurlFetch fetch;
  return fetch;
}

}  // namespace net
