/*
 * Creates Ed25519 key pairs and signs release manifests with libsodium, exchanging keys as
 * standard Base64 text. SignRelease hashes the program with SHA-256, builds the manifest with an
 * empty signature, signs the text Manifest::Signed returns, and stores the Base64 signature in
 * Sig.
 */
#include "update/signing.h"

#include <sodium.h>

#include <array>

#include "util/bytes.h"

namespace update {

SigningKeys NewSigningKeys() {
  util::initCrypto();
  std::array<std::uint8_t, crypto_sign_PUBLICKEYBYTES> pk{};
  std::array<std::uint8_t, crypto_sign_SECRETKEYBYTES> sk{};
  crypto_sign_keypair(pk.data(), sk.data());
  SigningKeys keys{util::encodeBase64(pk), util::encodeBase64(sk)};
  // The raw secret key is wiped once its Base64 copy exists.
  sodium_memzero(sk.data(), sk.size());
  return keys;
}

util::Result<Manifest> SignRelease(std::string_view program, std::string_view version, std::string_view url,
                                   std::string_view secretKey) {
  util::initCrypto();
  auto sk = util::decodeBase64(secretKey);
  // A key that decodes to any length other than 64 bytes is refused before use.
  if (!sk || sk->size() != crypto_sign_SECRETKEYBYTES) return util::Error("chave de assinatura inválida");
  std::array<std::uint8_t, crypto_hash_sha256_BYTES> digest{};
  crypto_hash_sha256(digest.data(), reinterpret_cast<const unsigned char*>(program.data()), program.size());
  // Sig is filled only after the message is taken from this manifest.
  Manifest m{std::string(version), util::toHex(digest), static_cast<std::int64_t>(program.size()), std::string(url), ""};
  const std::string message = m.Signed();
  std::array<std::uint8_t, crypto_sign_BYTES> sig{};
  crypto_sign_detached(sig.data(), nullptr, reinterpret_cast<const unsigned char*>(message.data()), message.size(),
                       sk->data());
  sodium_memzero(sk->data(), sk->size());
  m.Sig = util::encodeBase64(sig);
  return m;
}

}  // namespace update
