/*
 * Offers a newer release found under the download base. It checks the base, fetches the manifest
 * within a size cap, decodes it and verifies its signature, and requires a newer version and the
 * exact expected download URL. Only then does it ask the user, and on yes it opens the URL. Every
 * refusal returns false without saying why.
 */
#include "update/offer.h"

#include "net/url.h"
#include "update/manifest.h"
#include "update/version.h"

namespace update {

namespace {

constexpr std::size_t maxOfferManifestBytes = 16384;

// The trailing slash makes the appended file names land inside the base's directory.
bool validBase(const std::string& base) {
  auto url = net::parseUrl(base);
  return url && url->scheme == "https" && url->target.starts_with("/download/") && base.ends_with("/");
}

}  // namespace

DownloadFiles downloadFiles(const std::string& base, const std::string& name, const std::string& platform) {
  if (platform == "windows") return {base + name + ".json", base + name + ".exe"};
  const std::string stem = base + name + "-" + platform;
  return {stem + ".json", stem + ".deb"};
}

bool OfferDownload(const OfferParts& parts, const std::string& name, const std::string& runningVersion) {
  if (!validBase(parts.downloadBase)) return false;
  const DownloadFiles files = downloadFiles(parts.downloadBase, name, parts.platform);
  std::string body;
  auto status = parts.http.get(files.manifest, offerRequestLimit, maxOfferManifestBytes, [&](std::span<const char> piece) {
    body.append(piece.data(), piece.size());
    return true;
  });
  // Any status but 200 gives up.
  if (!status || *status != 200) return false;
  auto manifest = DecodeManifest(body);
  // The URL must equal the derived one, so a validly signed manifest for another file or platform
  // is refused.
  if (!manifest || !manifest->Verify(parts.publicKey) || !Newer(manifest->Version, runningVersion) ||
      manifest->URL != files.download)
    return false;
  const std::string text = "A versão " + manifest->Version +
                           " está disponível. Deseja abrir o download oficial agora? Escolha Não para continuar nesta versão.";
  // The system's box takes text that ends at its first NUL.
  if (text.find('\0') != std::string::npos) return false;
  if (!parts.dialogs.askYesNo(text, "Brevanta Remote")) return false;
  return parts.openDefaultHandler(manifest->URL);
}

}  // namespace update
