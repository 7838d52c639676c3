// HttpFetch on Windows: WinHTTP, which verifies servers against the Windows certificate store and
// takes the system's proxy settings; https only.
#include <windows.h>
#include <winhttp.h>

#include <memory>

#include <fmt/core.h>

#include "net/http_fetch.h"
#include "platform/win/system_error.h"
#include "platform/win/utf16.h"

namespace net {

namespace {

struct InternetCloser {
  void operator()(HINTERNET h) const { WinHttpCloseHandle(h); }
};
using Internet = std::unique_ptr<void, InternetCloser>;

class WinHttpFetch final : public HttpFetch {
 public:
  util::Result<long> get(const std::string& url, std::chrono::milliseconds limit, std::size_t maxBody,
                         const Sink& sink, std::stop_token stop) override {
    auto fail = [&](const char* step) {
      return util::Error(fmt::format("GET {}: {}: {}", url, step, platform::win::lastSystemError().text()));
    };
    std::wstring address = platform::win::widen(url);
    URL_COMPONENTS parts{};
    parts.dwStructSize = sizeof parts;
    parts.dwHostNameLength = parts.dwUrlPathLength = parts.dwExtraInfoLength = static_cast<DWORD>(-1);
    if (!WinHttpCrackUrl(address.c_str(), 0, 0, &parts)) return fail("endereço");
    if (parts.nScheme != INTERNET_SCHEME_HTTPS) return util::Error(fmt::format("GET {}: só https", url));
    std::wstring host(parts.lpszHostName, parts.dwHostNameLength);
    std::wstring path(parts.lpszUrlPath, parts.dwUrlPathLength + parts.dwExtraInfoLength);

    Internet session(WinHttpOpen(L"Brevanta Remote", WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY, WINHTTP_NO_PROXY_NAME,
                                 WINHTTP_NO_PROXY_BYPASS, 0));
    if (!session) return fail("sessão");
    const int ms = static_cast<int>(limit.count());
    WinHttpSetTimeouts(session.get(), ms, ms, ms, ms);
    Internet connection(WinHttpConnect(session.get(), host.c_str(), parts.nPort, 0));
    if (!connection) return fail("conexão");
    Internet request(WinHttpOpenRequest(connection.get(), L"GET", path.c_str(), nullptr, WINHTTP_NO_REFERER,
                                        WINHTTP_DEFAULT_ACCEPT_TYPES, WINHTTP_FLAG_SECURE));
    if (!request) return fail("pedido");
    // The overall limit: WinHTTP's own time-outs count per step, so the whole is watched here.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    if (!WinHttpSendRequest(request.get(), WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0, 0, 0) ||
        !WinHttpReceiveResponse(request.get(), nullptr))
      return fail("resposta");
    DWORD status = 0, size = sizeof status;
    WinHttpQueryHeaders(request.get(), WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER, WINHTTP_HEADER_NAME_BY_INDEX,
                        &status, &size, WINHTTP_NO_HEADER_INDEX);
    char buf[16384];
    for (std::size_t left = maxBody; left > 0;) {
      if (std::chrono::steady_clock::now() > deadline) return util::Error(fmt::format("GET {}: tempo esgotado", url));
      if (stop.stop_requested()) return util::Error(fmt::format("GET {}: interrompido", url));
      DWORD got = 0;
      if (!WinHttpReadData(request.get(), buf, static_cast<DWORD>(std::min(sizeof buf, left)), &got)) return fail("corpo");
      if (got == 0) break;
      if (!sink(std::span<const char>(buf, got))) return util::Error(fmt::format("GET {}: interrompido", url));
      left -= got;
    }
    return static_cast<long>(status);
  }
};

}  // namespace

HttpFetch& httpFetch() {
  static WinHttpFetch fetch;
  return fetch;
}

}  // namespace net
