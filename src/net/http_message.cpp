/*
 * Converts between Beast's parsed HTTP messages and the server's own HttpRequest and HttpResponse,
 * and maps parser errors to refusal replies. requestFrom feeds the handler, and responseFor builds
 * what is then written.
 */
#include "net/http_message.h"

#include <boost/beast/core/string.hpp>
#include <boost/beast/http/error.hpp>

namespace net {

namespace beast = boost::beast;
namespace http = beast::http;

bool sameHeaderName(std::string_view a, std::string_view b) {
  return beast::iequals(beast::string_view(a.data(), a.size()), beast::string_view(b.data(), b.size()));
}

std::optional<HttpResponse> refusalFor(const beast::error_code& ec) {
  auto refusal = [](unsigned status, std::string_view text) {
    HttpResponse r = plainText(status, text);
    r.closeConnection = true;  // what follows on the connection cannot be trusted
    return r;
  };
  if (ec == http::error::body_limit) return refusal(413, "Request Entity Too Large");
  if (ec == http::error::header_limit) return refusal(431, "Request Header Fields Too Large");
  // Any other error in Beast's HTTP category (that of bad_method) is a malformed request.
  // end_of_stream and partial_message mean the peer stopped sending, so they, like errors of other
  // categories, get no reply.
  bool parseError = ec.category() == http::make_error_code(http::error::bad_method).category() &&
                    ec != http::error::end_of_stream && ec != http::error::partial_message;
  if (parseError) return refusal(400, "Bad Request");
  return std::nullopt;
}

HttpRequest requestFrom(http::request<http::string_body>&& message) {
  HttpRequest request{std::string(message.method_string()), std::string(message.target()), {},
                      std::move(message.body())};
  // Headers keep their order and duplicates, so HttpRequest::header finds the first of a name.
  for (const auto& field : message) request.headers.emplace_back(field.name_string(), field.value());
  return request;
}

bool bodiless(unsigned status) { return status < 200 || status == 204 || status == 304; }

http::response<http::string_body> responseFor(const HttpResponse& r, bool head, unsigned version, bool keepAlive) {
  http::response<http::string_body> res{static_cast<http::status>(r.status), version};
  for (const auto& [name, value] : r.headers) res.set(name, value);
  res.keep_alive(keepAlive);
  // Content-Length is set for HEAD too, from the body that is then left out: a 5-byte body on HEAD
  // gives Content-Length: 5 and no body.
  if (!bodiless(r.status)) res.content_length(r.body.size());
  if (!head && !bodiless(r.status)) res.body() = r.body;
  return res;
}

}  // namespace net
