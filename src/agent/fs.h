#pragma once
// Folder browsing for the viewer.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent/sender.h"
#include "platform/system_info.h"
#include "util/error.h"

namespace brevanta {

inline constexpr std::size_t maxListing = 2000;

struct FolderEntry {
  std::string name;
  std::string path;
  bool dir = false;
  std::int64_t size = 0;
  // Starting points have none and show the zero time, "0001-01-01T00:00:00Z".
  std::optional<std::chrono::system_clock::time_point> mod;
};

// `path` with "." and ".." resolved, the system's separator throughout and no separator at the
// end unless it is the root itself.
std::string cleanPath(std::string_view path);

// A path that starts with two separators: a network share (\\host\share) or a device
// (\\.\pipe\x, \\?\UNC\host\x). Browsing and downloads refuse these: opening one makes Windows
// sign in to whatever host it names, and a dead share holds the task for long.
bool networkPath(std::string_view path);

// The places a listing starts from: the user's usual folders, then the file systems.
std::vector<FolderEntry> fsRoots(platform::SystemInfo& sys);

// The folder `path`: folders first, then files, each by lower-cased name; at most maxListing
// entries, hidden files, system clutter, links and anything but folders and plain files left out.
util::Result<std::vector<FolderEntry>> fsList(const std::string& path);

// The viewer's answer to "list" for `path` as sent: the starting points for an empty path.
std::string listingJSON(const std::string& path, platform::SystemInfo& sys);

// Answers the viewer's "list" requests; runs on the session's browsing task.
class FileBrowser {
 public:
  FileBrowser(Sender& sender, platform::SystemInfo& sys);
  void list(const std::string& path);

 private:
  Sender& sender_;
  platform::SystemInfo& sys_;
};

}  // namespace brevanta
