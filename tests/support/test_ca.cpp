#include "support/test_ca.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <ctime>
#include <memory>
#include <stdexcept>
#include <utility>
#include <vector>

namespace testing_support {

namespace {

// There is one overload per OpenSSL type, so Owned<T> picks the right free function from T.
struct OpenSslFree {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
  void operator()(X509* p) const { X509_free(p); }
  void operator()(X509_EXTENSION* p) const { X509_EXTENSION_free(p); }
  void operator()(BIO* p) const { BIO_free_all(p); }
};
template <class T>
using Owned = std::unique_ptr<T, OpenSslFree>;

void check(bool ok, const std::string& what) {
  if (ok) return;
  char reason[256] = "";
  ERR_error_string_n(ERR_get_error(), reason, sizeof reason);
  throw std::runtime_error("test CA: " + what + ": " + reason);
}

Owned<EVP_PKEY> newKey() {
  Owned<EVP_PKEY> key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
  check(key != nullptr, "key generation");
  return key;
}

using Extensions = std::vector<std::pair<int, const char*>>;

// Signed by `issuerKey`; `issuer` null makes it self-signed.
Owned<X509> makeCertificate(EVP_PKEY* subjectKey, const char* commonName, X509* issuer, EVP_PKEY* issuerKey,
                            long serial, const Extensions& extensions) {
  Owned<X509> cert(X509_new());
  check(cert != nullptr, "X509_new");
  X509* c = cert.get();
  check(X509_set_version(c, X509_VERSION_3) == 1, "version");
  check(ASN1_INTEGER_set(X509_get_serialNumber(c), serial) == 1, "serial");
  // An hour back, so clocks that disagree a little still accept it.
  check(X509_gmtime_adj(X509_getm_notBefore(c), -3600) != nullptr, "notBefore");
  // Valid for 30 days: 30 × 24 × 3600 = 2,592,000 seconds from now.
  check(X509_gmtime_adj(X509_getm_notAfter(c), 30L * 24 * 3600) != nullptr, "notAfter");
  check(X509_set_pubkey(c, subjectKey) == 1, "public key");
  X509_NAME* name = X509_get_subject_name(c);
  check(X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(commonName), -1,
                                   -1, 0) == 1,
        "subject");
  // With no issuer, the subject name is also used as the issuer name, which makes the certificate
  // self-signed.
  check(X509_set_issuer_name(c, issuer ? X509_get_subject_name(issuer) : name) == 1, "issuer");

  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  // The issuer side of the context is the CA certificate, or the certificate itself when
  // self-signed. This lets authorityKeyIdentifier=keyid read the issuer's subject key identifier.
  X509V3_set_ctx(&ctx, issuer ? issuer : c, c, nullptr, nullptr, 0);
  for (const auto& [nid, value] : extensions) {
    Owned<X509_EXTENSION> ext(X509V3_EXT_conf_nid(nullptr, &ctx, nid, value));
    // The extension's value text is used as the error label, so a failure names the extension that
    // was rejected.
    check(ext != nullptr && X509_add_ext(c, ext.get(), -1) == 1, value);
  }
  // Signing comes last because the signature covers every field and extension set above. X509_sign
  // returns the signature's size, hence the test for > 0.
  check(X509_sign(c, issuerKey, EVP_sha256()) > 0, "signature");
  return cert;
}

Owned<BIO> createFile(const std::string& path) {
  Owned<BIO> out(BIO_new_file(path.c_str(), "w"));
  check(out != nullptr, "create " + path);
  return out;
}

void writeCertificate(const std::string& path, X509* cert) {
  // The temporary BIO is freed at the end of this full expression, which closes the file.
  check(PEM_write_bio_X509(createFile(path).get(), cert) == 1, "write " + path);
}

void writeKey(const std::string& path, EVP_PKEY* key) {
  check(PEM_write_bio_PrivateKey(createFile(path).get(), key, nullptr, nullptr, 0, nullptr, nullptr) == 1,
        "write " + path);
}

}  // namespace

TestCertificates makeTestCertificates(const std::filesystem::path& dir) {
  Owned<EVP_PKEY> caKey = newKey();
  // The CA gets serial 1 and the server serial 2. The CA's extensions let it sign certificates and
  // give it the key identifier that the server certificate's keyid refers back to.
  Owned<X509> ca = makeCertificate(caKey.get(), "Brevanta Test CA", nullptr, caKey.get(), 1,
                                   {{NID_basic_constraints, "critical,CA:TRUE"},
                                    {NID_key_usage, "critical,keyCertSign,cRLSign"},
                                    {NID_subject_key_identifier, "hash"}});
  Owned<EVP_PKEY> serverKey = newKey();
  Owned<X509> server = makeCertificate(serverKey.get(), "localhost", ca.get(), caKey.get(), 2,
                                       {{NID_basic_constraints, "critical,CA:FALSE"},
                                        {NID_key_usage, "critical,digitalSignature"},
                                        {NID_ext_key_usage, "serverAuth"},
                                        {NID_subject_alt_name, "DNS:localhost,IP:127.0.0.1"},
                                        {NID_authority_key_identifier, "keyid"}});

  TestCertificates files{(dir / "ca.pem").string(), (dir / "server.pem").string(), (dir / "server-key.pem").string()};
  writeCertificate(files.caFile, ca.get());
  writeCertificate(files.certFile, server.get());
  writeKey(files.keyFile, serverKey.get());
  return files;
}

}  // namespace testing_support
