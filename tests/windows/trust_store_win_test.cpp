// The authorities a TLS client of the agent trusts on Windows: roots taken from a Windows
// certificate store as Windows itself would use them for servers, and SSL_CERT_FILE's on top.
#include <gtest/gtest.h>
#include <windows.h>
#include <wincrypt.h>

#include <openssl/ssl.h>

#include <vector>

#include "platform/trust_store.h"
#include "platform/win/trust_store_win.h"
#include "support/temp_dir.h"
#include "support/test_ca.h"
#include "windows/certificates.h"

namespace {

using testing_support::derOf;
using testing_support::OwnedX509;
using testing_support::readPEM;
using testing_support::TempDir;

// Whether `store` vouches for the server certificate of `certs`.
bool vouchesFor(X509_STORE* store, const testing_support::TestCertificates& certs) {
  // The server certificate read from the test's PEM file, owned and freed by OwnedX509.
  OwnedX509 server = readPEM(certs.certFile);
  X509_STORE_CTX* ctx = X509_STORE_CTX_new();
  // No untrusted chain is passed, so the issuer can only come from the store itself.
  X509_STORE_CTX_init(ctx, store, server.get(), nullptr);
  // X509_verify_cert returns 1 on success and 0 or a negative value otherwise, so any error counts
  // as not vouching.
  bool ok = X509_verify_cert(ctx) == 1;
  X509_STORE_CTX_free(ctx);
  return ok;
}

// Each authority's usages as narrowed in the store: none (every use), a list, or an empty list
// (no use at all).
TEST(WinTrustStore, OnlyRootsTrustedForServersAreTaken) {
  struct Case {
    const char* name;
    // No value means no usage property is set at all, while an empty list sets a property that
    // allows nothing.
    std::optional<std::vector<const char*>> usages;
    bool taken;
  };
  // The OID macros are string literals, and the arrays give them writable storage for the LPSTR
  // list.
  char server[] = szOID_PKIX_KP_SERVER_AUTH, client[] = szOID_PKIX_KP_CLIENT_AUTH;
  const Case cases[] = {
      {"unrestricted", std::nullopt, true},
      {"servers among others", std::vector<const char*>{client, server}, true},
      {"clients only", std::vector<const char*>{client}, false},
      {"no use", std::vector<const char*>{}, false},
  };
  TempDir d;
  // An in-memory store, so the result depends on nothing installed on the machine.
  HCERTSTORE windowsStore = CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, 0, nullptr);
  ASSERT_NE(windowsStore, nullptr);
  std::vector<testing_support::TestCertificates> certs;
  for (const Case& c : cases) {
    // A directory per case gives each its own authority, so each server is vouched for only by its
    // own root.
    std::filesystem::create_directory(d.path() / c.name);
    certs.push_back(testing_support::makeTestCertificates(d.path() / c.name));
    std::vector<BYTE> der = derOf(readPEM(certs.back().caFile).get());
    PCCERT_CONTEXT added = nullptr;
    // CERT_STORE_ADD_NEW fails if an equal certificate is already present, which the distinct
    // authorities avoid.
    ASSERT_TRUE(CertAddEncodedCertificateToStore(windowsStore, X509_ASN_ENCODING, der.data(),
                                                 static_cast<DWORD>(der.size()), CERT_STORE_ADD_NEW, &added));
    if (c.usages) {
      std::vector<LPSTR> ids;
      for (const char* id : *c.usages) ids.push_back(const_cast<LPSTR>(id));
      CERT_ENHKEY_USAGE usage{static_cast<DWORD>(ids.size()), ids.data()};
      ASSERT_TRUE(CertSetEnhancedKeyUsage(added, &usage)) << c.name;
    }
    // The store keeps its own copy of the certificate, and only the returned context is released
    // here.
    CertFreeCertificateContext(added);
  }

  X509_STORE* openSSLStore = X509_STORE_new();
  // Two cases are taken: the unrestricted one and the one listing servers among others.
  EXPECT_EQ(platform::win::addServerRoots(windowsStore, openSSLStore), 2);
  // certs[i] belongs to cases[i] because they were pushed in the order of cases.
  for (std::size_t i = 0; i < std::size(cases); ++i)
    EXPECT_EQ(vouchesFor(openSSLStore, certs[i]), cases[i].taken) << cases[i].name;
  X509_STORE_free(openSSLStore);
  CertCloseStore(windowsStore, 0);
}

TEST(WinTrustStore, TheSystemRootsAndSSLCertFile) {
  TempDir d;
  testing_support::TestCertificates certs = testing_support::makeTestCertificates(d.path());
  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  util::Error e = platform::loadSystemTrustStore(ctx);
  EXPECT_FALSE(e) << e.text();
  EXPECT_FALSE(vouchesFor(SSL_CTX_get_cert_store(ctx), certs)) << "a fresh authority is nobody's root";
  SSL_CTX_free(ctx);

  // The variable is read when the store is loaded, so a new context is made after setting it.
  _wputenv_s(L"SSL_CERT_FILE", std::filesystem::path(certs.caFile).wstring().c_str());
  ctx = SSL_CTX_new(TLS_client_method());
  e = platform::loadSystemTrustStore(ctx);
  EXPECT_FALSE(e) << e.text();
  EXPECT_TRUE(vouchesFor(SSL_CTX_get_cert_store(ctx), certs));
  SSL_CTX_free(ctx);

  // A file that does not exist makes loading fail with an error naming the variable.
  _wputenv_s(L"SSL_CERT_FILE", (d.path() / "missing.pem").wstring().c_str());
  ctx = SSL_CTX_new(TLS_client_method());
  e = platform::loadSystemTrustStore(ctx);
  EXPECT_NE(e.text().find("SSL_CERT_FILE"), std::string::npos) << e.text();
  SSL_CTX_free(ctx);
  // An empty value removes the variable from this process, so later tests do not see it.
  _wputenv_s(L"SSL_CERT_FILE", L"");
}

}  // namespace
