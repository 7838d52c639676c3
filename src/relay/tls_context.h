#pragma once
// The relay's side of wss.
#include <string>

#include <boost/asio/ssl/context.hpp>

#include "util/error.h"

namespace relay {

// TLS 1.2 or newer with the PEM certificate chain in `certFile` and the private key in `keyFile`.
util::Result<boost::asio::ssl::context> makeServerTlsContext(const std::string& certFile, const std::string& keyFile);

}  // namespace relay
