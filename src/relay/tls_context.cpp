/*
 * Builds a server TLS context that refuses SSLv2, SSLv3, TLS 1.0 and 1.1, then loads the PEM chain
 * and private key, returning an error that names whichever file failed.
 */
#include "relay/tls_context.h"

#include <fmt/core.h>

namespace relay {

util::Result<boost::asio::ssl::context> makeServerTlsContext(const std::string& certFile, const std::string& keyFile) {
  namespace ssl = boost::asio::ssl;
  ssl::context tls(ssl::context::tls_server);
  tls.set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 | ssl::context::no_sslv3 |
                  ssl::context::no_tlsv1 | ssl::context::no_tlsv1_1);
  boost::system::error_code ec;
  tls.use_certificate_chain_file(certFile, ec);
  if (ec) return util::Error(fmt::format("certificado {}: {}", certFile, ec.message()));
  tls.use_private_key_file(keyFile, ssl::context::pem, ec);
  if (ec) return util::Error(fmt::format("chave privada {}: {}", keyFile, ec.message()));
  return tls;
}

}  // namespace relay
