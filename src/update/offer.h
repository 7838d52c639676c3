#pragma once
// A standalone copy does not replace itself: at start it asks the maker's public download page
// whether a newer release exists and, if so, offers to open the official download.
#include <chrono>
#include <functional>
#include <string>

#include "net/http_fetch.h"
#include "platform/dialogs.h"

namespace update {

// A slow or unreachable page delays the start by about this much at most.
inline constexpr std::chrono::milliseconds offerRequestLimit{2000};

struct OfferParts {
  net::HttpFetch& http;
  platform::Dialogs& dialogs;
  // Hands an address to the system's default handler; false when that could not be started.
  std::function<bool(const std::string& url)> openDefaultHandler;
  std::string downloadBase;  // https, with a path beginning "/download/" and ending "/"; empty for none
  std::string publicKey;     // the update-signing key
  std::string platform;      // "windows" or "linux"
};

// The page's files for one download name. Windows: NAME.json describing NAME.exe, the program
// itself. Elsewhere: NAME-PLATFORM.json describing NAME-PLATFORM.deb, the package.
struct DownloadFiles {
  std::string manifest;
  std::string download;
};
DownloadFiles downloadFiles(const std::string& base, const std::string& name, const std::string& platform);

// Asks once, in one blocking call; true only when the user chose to open the download and its
// handler started, after which the program ends. Every failure is silent and false.
bool OfferDownload(const OfferParts& parts, const std::string& name, const std::string& runningVersion);

}  // namespace update
