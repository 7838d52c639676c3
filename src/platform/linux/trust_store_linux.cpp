// The trusted authorities on Linux: OpenSSL's default places, which SSL_CERT_FILE and SSL_CERT_DIR
// override.
#include <openssl/err.h>
#include <openssl/ssl.h>

#include "platform/trust_store.h"

namespace platform {

util::Error loadSystemTrustStore(SSL_CTX* ctx) {
  if (SSL_CTX_set_default_verify_paths(ctx) != 1) {
    unsigned long code = ERR_get_error();
    ERR_clear_error();
    char text[256];
    ERR_error_string_n(code, text, sizeof text);
    return util::Error(std::string("certificados do sistema: ") + text);
  }
  return {};
}

}  // namespace platform
