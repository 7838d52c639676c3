#pragma once
// A throwaway certificate authority for TLS tests: a fresh CA and a server certificate for
// "localhost" and 127.0.0.1 signed by it, as PEM files. Clients trust the CA through its file,
// for example with SSL_CERT_FILE pointing at caFile.
#include <filesystem>
#include <string>

namespace testing_support {

struct TestCertificates {
  std::string caFile;    // the CA's certificate
  std::string certFile;  // the server's certificate
  std::string keyFile;   // the server's private key
};

// Writes ca.pem, server.pem and server-key.pem into `dir`; throws std::runtime_error on failure.
TestCertificates makeTestCertificates(const std::filesystem::path& dir);

}  // namespace testing_support
