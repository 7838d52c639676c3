/*
 * Encodes manifests as JSON through one field table and verifies their Ed25519 signature over the
 * Signed() text. Check verifies the signature first. It then streams the release through SHA-256,
 * stopping one byte past Size, and compares the length and hex digest with the manifest.
 */
#include "update/manifest.h"

#include <fmt/core.h>
#include <sodium.h>

#include <array>
#include <limits>

#include "util/bytes.h"
#include "util/json.h"

namespace update {

namespace {

using F = util::json::Field<Manifest>;
// Shared by encode and decode, so JSON names match both ways.
const std::array<F, 5> fields{{
    {"version", &Manifest::Version},
    {"sha256", &Manifest::SHA256},
    {"size", &Manifest::Size},
    {"url", &Manifest::URL},
    {"sig", &Manifest::Sig},
}};

// Example: " ab\n" gives "ab"; all blanks give an empty view.
std::string_view trimSpace(std::string_view s) {
  constexpr std::string_view space = " \t\r\n\v\f";
  auto b = s.find_first_not_of(space);
  if (b == std::string_view::npos) return {};
  return s.substr(b, s.find_last_not_of(space) - b + 1);
}

}  // namespace

std::string EncodeManifest(const Manifest& m) { return util::json::encode(m, fields); }

util::Result<Manifest> DecodeManifest(std::string_view body) {
  Manifest m;
  if (!util::json::decode(body, m, fields)) return util::Error("manifesto inválido");
  return m;
}

std::string Manifest::Signed() const {
  // No trailing newline; Size is printed in decimal.
  return fmt::format("brevanta-remote-update-v1\n{}\n{}\n{}\n{}", Version, Size, SHA256, URL);
}

bool Manifest::Verify(std::string_view publicKey) const {
  util::initCrypto();
  auto key = util::decodeBase64(publicKey);
  auto sig = util::decodeBase64(Sig);
  // Bad Base64 or a wrong length is simply false, not a distinct error.
  if (!key || !sig || key->size() != crypto_sign_PUBLICKEYBYTES || sig->size() != crypto_sign_BYTES) return false;
  std::string msg = Signed();
  return crypto_sign_verify_detached(sig->data(), reinterpret_cast<const unsigned char*>(msg.data()), msg.size(),
                                     key->data()) == 0;
}

Reader readerOf(std::istream& stream) {
  // Captures the stream by reference: it must outlive the Reader. At end of data gcount() is 0,
  // which ends Check's loop.
  return [&stream](std::span<char> out) -> util::Result<std::size_t> {
    stream.read(out.data(), static_cast<std::streamsize>(out.size()));
    if (stream.bad()) return util::Error("erro de leitura");
    return static_cast<std::size_t>(stream.gcount());
  };
}

util::Error Manifest::Check(const Reader& read, std::string_view publicKey) const {
  if (!Verify(publicKey)) return util::Error("assinatura do manifesto inválida");
  crypto_hash_sha256_state st;
  crypto_hash_sha256_init(&st);
  // Never more than Size + 1 bytes: enough to tell a longer stream without reading it to its end.
  const std::int64_t limit = Size < 0 ? 0 : Size == std::numeric_limits<std::int64_t>::max() ? Size : Size + 1;
  std::int64_t total = 0;
  std::array<char, 64 * 1024> buf;
  while (total < limit) {
    auto want = static_cast<std::size_t>(std::min<std::int64_t>(limit - total, std::ssize(buf)));
    auto got = read(std::span<char>(buf.data(), want));
    if (!got) return got.error();
    if (*got == 0) break;
    crypto_hash_sha256_update(&st, reinterpret_cast<const unsigned char*>(buf.data()), *got);
    total += static_cast<std::int64_t>(*got);
  }
  if (total != Size) return util::Error(fmt::format("tamanho {}, esperado {}", total, Size));
  std::array<std::uint8_t, 32> digest;
  crypto_hash_sha256_final(&st, digest.data());
  // An exact string comparison with the manifest's field.
  if (util::toHex(digest) != SHA256) return util::Error("SHA-256 não confere com o manifesto");
  return {};
}

std::string PublicKey(std::string_view builtIn) { return std::string(trimSpace(builtIn)); }

}  // namespace update
