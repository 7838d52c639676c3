// The publisher's tool for releases of the agent:
//   brevanta-sign keygen SECRET_KEY_FILE
//       makes a signing key pair, writes the secret key to SECRET_KEY_FILE (readable by its owner
//       alone, never to be kept in the repository) and prints the public key, the value of the build
//       setting BREVANTA_UPDATE_PUBLIC_KEY
//   brevanta-sign manifest SECRET_KEY_FILE VERSION URL PROGRAM
//       prints the signed manifest of PROGRAM as release VERSION downloaded from URL: under the update
//       base of the agents' relay, published as "linux.json" or "windows.json" beside it; or on the
//       public download page, for the offer a copy started by hand makes
#include <iostream>
#include <string>

#include "platform/files.h"
#include "update/signing.h"

namespace {

int usage() {
  std::cerr << "uso: brevanta-sign keygen ARQUIVO_DA_CHAVE\n"
               "     brevanta-sign manifest ARQUIVO_DA_CHAVE VERSÃO URL PROGRAMA\n";
  return 2;
}

std::string trimmed(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ')) s.pop_back();
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string command = argc > 1 ? argv[1] : "";
  if (command == "keygen" && argc == 3) {
    update::SigningKeys keys = update::NewSigningKeys();
    // Created, never overwritten: an existing key stays the publisher's.
    auto file = platform::createPrivateFile(argv[2]);
    if (!file) {
      std::cerr << "brevanta-sign: " << file.error().text() << "\n";
      return 1;
    }
    const std::string line = keys.secretKey + "\n";
    if (std::fwrite(line.data(), 1, line.size(), file->get()) != line.size()) {
      std::cerr << "brevanta-sign: " << argv[2] << ": falha de escrita\n";
      return 1;
    }
    std::cout << keys.publicKey << "\n";
    return 0;
  }
  if (command == "manifest" && argc == 6) {
    auto key = platform::readFile(argv[2]);
    auto program = platform::readFile(argv[5]);
    if (!key || !program) {
      std::cerr << "brevanta-sign: " << (key ? program.error() : key.error()).text() << "\n";
      return 1;
    }
    auto manifest = update::SignRelease(*program, argv[3], argv[4], trimmed(*key));
    if (!manifest) {
      std::cerr << "brevanta-sign: " << manifest.error().text() << "\n";
      return 1;
    }
    std::cout << update::EncodeManifest(*manifest) << "\n";
    return 0;
  }
  return usage();
}
