// The trusted authorities on Windows: the system's "ROOT" certificate store, as Windows itself
// trusts it for server authentication, copied into OpenSSL's store; plus SSL_CERT_FILE when set.
#include "platform/win/trust_store_win.h"

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/trust_store.h"
#include "platform/win/utf16.h"

namespace platform {

namespace {

util::Error systemError(const char* call) {
  return util::Error(std::string("certificados do Windows: ") + call + ": erro " + std::to_string(GetLastError()));
}

std::string openSSLError() {
  char text[256];
  ERR_error_string_n(ERR_get_error(), text, sizeof text);
  ERR_clear_error();
  return text;
}

// CertGetEnhancedKeyUsage's answer for "no restriction": an HRESULT in the thread's last error.
bool noUsageRestriction() { return static_cast<HRESULT>(GetLastError()) == CRYPT_E_NOT_FOUND; }

// Whether Windows lets `cert` vouch for servers: a root whose usages were narrowed in the store
// (its enhanced key usage property) to exclude server authentication is left out, as Windows
// would leave it out.
bool trustedForServers(PCCERT_CONTEXT cert) {
  DWORD size = 0;
  if (!CertGetEnhancedKeyUsage(cert, 0, nullptr, &size)) return noUsageRestriction();
  std::vector<BYTE> buffer(size);
  auto* usage = reinterpret_cast<CERT_ENHKEY_USAGE*>(buffer.data());
  SetLastError(0);  // read below when the list is empty: "all uses" or "none"
  if (!CertGetEnhancedKeyUsage(cert, 0, usage, &size)) return noUsageRestriction();
  if (usage->cUsageIdentifier == 0) return noUsageRestriction();  // no usage restriction at all
  for (DWORD i = 0; i < usage->cUsageIdentifier; ++i)
    if (std::string_view(usage->rgpszUsageIdentifier[i]) == szOID_PKIX_KP_SERVER_AUTH) return true;
  return false;
}

}  // namespace

int win::addServerRoots(HCERTSTORE from, X509_STORE* to) {
  int added = 0;
  for (PCCERT_CONTEXT cert = CertEnumCertificatesInStore(from, nullptr); cert;
       cert = CertEnumCertificatesInStore(from, cert)) {
    if ((cert->dwCertEncodingType & X509_ASN_ENCODING) == 0 || !trustedForServers(cert)) continue;
    const unsigned char* der = cert->pbCertEncoded;
    X509* x = d2i_X509(nullptr, &der, static_cast<long>(cert->cbCertEncoded));
    if (!x) continue;  // one OpenSSL cannot read vouches for nothing here
    if (X509_STORE_add_cert(to, x) == 1) ++added;
    X509_free(x);
  }
  ERR_clear_error();
  return added;
}

util::Error loadSystemTrustStore(SSL_CTX* ctx) {
  X509_STORE* store = SSL_CTX_get_cert_store(ctx);
  HCERTSTORE roots = CertOpenSystemStoreW(0, L"ROOT");
  if (!roots) return systemError("CertOpenSystemStore(ROOT)");
  int added = win::addServerRoots(roots, store);
  CertCloseStore(roots, 0);

  // SSL_CERT_FILE adds authorities, as on Linux (a private relay's own authority). OpenSSL opens
  // file names as UTF-8 on Windows.
  if (const wchar_t* file = _wgetenv(L"SSL_CERT_FILE"); file && *file) {
    std::string path = win::narrow(file);
    if (X509_STORE_load_file(store, path.c_str()) != 1)
      return util::Error("SSL_CERT_FILE " + path + ": " + openSSLError());
    return {};
  }
  if (added == 0) return util::Error("certificados do Windows: nenhuma autoridade raiz utilizável no repositório ROOT");
  return {};
}

}  // namespace platform
