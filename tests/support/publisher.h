#pragma once
// A publisher of releases for tests: an update-signing key pair made for the test, and manifests
// it signs for given bytes.
#include <sodium.h>

#include <string>

#include "update/manifest.h"
#include "util/bytes.h"

namespace testing_support {

struct Publisher {
  unsigned char pk[crypto_sign_PUBLICKEYBYTES];
  unsigned char sk[crypto_sign_SECRETKEYBYTES];
  Publisher() {
    util::initCrypto();
    crypto_sign_keypair(pk, sk);
  }
  std::string key() const { return util::encodeBase64(std::span(pk)); }
  void sign(update::Manifest& m) const {
    std::string msg = m.Signed();
    unsigned char sig[crypto_sign_BYTES];
    crypto_sign_detached(sig, nullptr, reinterpret_cast<const unsigned char*>(msg.data()), msg.size(), sk);
    m.Sig = util::encodeBase64(std::span(sig));
  }
};

inline std::string sha256Hex(const std::string& data) {
  unsigned char d[32];
  crypto_hash_sha256(d, reinterpret_cast<const unsigned char*>(data.data()), data.size());
  return util::toHex(std::span(d));
}

// The manifest of `exe` as version `version` at `url`, signed by `pub`.
inline update::Manifest signedRelease(const Publisher& pub, const std::string& version, const std::string& exe,
                                      const std::string& url) {
  update::Manifest m{version, sha256Hex(exe), static_cast<std::int64_t>(exe.size()), url, ""};
  pub.sign(m);
  return m;
}

}  // namespace testing_support
