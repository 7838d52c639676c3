#pragma once
// The publisher's side of update manifests: the signing key pair and the signed manifest of a
// built program.
#include <string>
#include <string_view>

#include "update/manifest.h"
#include "util/error.h"

namespace update {

struct SigningKeys {
  std::string publicKey;  // standard Base64 of the 32-byte Ed25519 public key: the build setting's value
  std::string secretKey;  // standard Base64 of the 64-byte Ed25519 secret key: kept by the publisher alone
};

SigningKeys NewSigningKeys();

// The manifest of `program` as `version` at `url`, signed with `secretKey`.
util::Result<Manifest> SignRelease(std::string_view program, std::string_view version, std::string_view url,
                                   std::string_view secretKey);

}  // namespace update
