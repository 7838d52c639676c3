#pragma once
// Test authorities (support/test_ca.h) in the forms Windows takes them.
#include <windows.h>
#include <wincrypt.h>

#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace testing_support {

struct X509Free {
  void operator()(X509* x) const { X509_free(x); }
};
using OwnedX509 = std::unique_ptr<X509, X509Free>;

inline OwnedX509 readPEM(const std::string& file) {
  std::FILE* f = std::fopen(file.c_str(), "rb");
  if (!f) return nullptr;
  OwnedX509 x(PEM_read_X509(f, nullptr, nullptr, nullptr));
  std::fclose(f);
  return x;
}

inline std::vector<BYTE> derOf(X509* x) {
  int n = i2d_X509(x, nullptr);
  std::vector<BYTE> der(static_cast<std::size_t>(n));
  BYTE* p = der.data();
  i2d_X509(x, &p);
  return der;
}

// An authority the machine trusts (the machine's "ROOT" store in the registry) for as long as this
// lives. Wine makes that store match the host's authorities once in each process, at the first
// look into it, so the store is looked into first; a process reads the store as it builds its
// first chain, so this is made before.
class TrustedRoot {
 public:
  explicit TrustedRoot(const std::string& caFile) {
    if (HCERTSTORE system = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_LOCAL_MACHINE, L"ROOT"))
      CertCloseStore(system, 0);
    store_ = CertOpenStore(CERT_STORE_PROV_SYSTEM_REGISTRY_W, 0, 0, CERT_SYSTEM_STORE_LOCAL_MACHINE, L"ROOT");
    std::vector<BYTE> der = derOf(readPEM(caFile).get());
    if (store_ && CertAddEncodedCertificateToStore(store_, X509_ASN_ENCODING, der.data(), static_cast<DWORD>(der.size()),
                                                   CERT_STORE_ADD_REPLACE_EXISTING, &added_))
      CertControlStore(store_, 0, CERT_STORE_CTRL_COMMIT, nullptr);  // into the registry now, for others to read
  }
  ~TrustedRoot() {
    if (added_) CertDeleteCertificateFromStore(added_);  // frees the context too
    if (store_) CertCloseStore(store_, 0);
  }
  TrustedRoot(const TrustedRoot&) = delete;
  TrustedRoot& operator=(const TrustedRoot&) = delete;

  bool added() const { return added_ != nullptr; }

 private:
  HCERTSTORE store_ = nullptr;
  PCCERT_CONTEXT added_ = nullptr;
};

}  // namespace testing_support
