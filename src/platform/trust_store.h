#pragma once
// The certificate authorities a TLS client of the agent trusts to vouch for a server: the system's
// own (Windows: the "ROOT" certificate store; Linux: OpenSSL's default file and folder), plus the
// file SSL_CERT_FILE names when it is set.
#include "util/error.h"

struct ssl_ctx_st;  // OpenSSL's SSL_CTX

namespace platform {

// Adds the trusted authorities to `ctx`'s certificate store; an error when none could be loaded.
util::Error loadSystemTrustStore(ssl_ctx_st* ctx);

}  // namespace platform
