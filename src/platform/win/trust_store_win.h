#pragma once
// The Windows half of platform::loadSystemTrustStore, apart so that it can be given any store.
#include <windows.h>
#include <wincrypt.h>

#include <openssl/x509.h>

namespace platform::win {

// Copies into `to` every certificate of `from` that Windows lets vouch for servers (one whose
// usages were narrowed in the store to exclude server authentication is left out); returns how
// many were added.
int addServerRoots(HCERTSTORE from, X509_STORE* to);

}  // namespace platform::win
