#pragma once
// How HttpServer turns the parser's results into its own request and refusals, and its replies
// into HTTP: kept apart from the sockets so that whatever reads bytes from elsewhere (the HTTP
// fuzzer) goes through the very same steps.
#include <optional>
#include <string_view>

#include <boost/beast/core/error.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>

#include "net/http_server.h"

namespace net {

// Header names compare without regard to ASCII letter case.
bool sameHeaderName(std::string_view a, std::string_view b);

// The reply the server gives to a request its parser refused, or nothing when `ec` only means the
// connection ended (closed, timed out, cut by shutdown). Such replies end the connection.
std::optional<HttpResponse> refusalFor(const boost::beast::error_code& ec);

HttpRequest requestFrom(boost::beast::http::request<boost::beast::http::string_body>&& message);

// Replies to informational requests, 204 and 304 carry no body and no length.
bool bodiless(unsigned status);

// The reply as written: the handler's status and headers, the connection header and the length.
// The body is left empty for a HEAD request or a bodiless status.
boost::beast::http::response<boost::beast::http::string_body> responseFor(const HttpResponse& r, bool head,
                                                                          unsigned version, bool keepAlive);

}  // namespace net
