#pragma once
// The update manifest the publisher puts beside each release, and its Ed25519 signature.
#include <cstdint>
#include <functional>
#include <istream>
#include <span>
#include <optional>
#include <string>
#include <string_view>

#include "util/error.h"

namespace update {

// Reads up to out.size() bytes into `out`; 0 at the end of the data; an error is passed on unchanged.
using Reader = std::function<util::Result<std::size_t>(std::span<char> out)>;
Reader readerOf(std::istream& stream);

struct Manifest {
  std::string Version;
  std::string SHA256;  // 64 lowercase hexadecimal characters
  std::int64_t Size = 0;
  std::string URL;
  std::string Sig;  // standard Base64 of the 64-byte signature

  // "brevanta-remote-update-v1\n<version>\n<size>\n<sha256>\n<url>": the bytes the publisher signs.
  std::string Signed() const;
  bool Verify(std::string_view publicKey) const;
  // No error when `stream` holds exactly the release this manifest describes; reads at most Size + 1 bytes.
  util::Error Check(const Reader& read, std::string_view publicKey) const;
};

// The manifest as the update service serves it: one JSON object.
std::string EncodeManifest(const Manifest& m);
// Decodes a manifest body; a value of the wrong JSON type is an error.
util::Result<Manifest> DecodeManifest(std::string_view body);

// The update-signing public key built into the program, without surrounding blanks.
std::string PublicKey(std::string_view builtIn);

}  // namespace update
