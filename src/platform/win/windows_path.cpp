/*
 * Cleans Windows path text purely by rule, never by asking the system. volumeLength finds a
 * leading drive ("C:") or UNC prefix ("\\server\share"), and cleanPath splits what follows into
 * elements, drops "." and resolves "..", then rejoins them with backslashes. joinPath and
 * installLayoutFrom are built on cleanPath, so their results are always cleaned.
 */
#include "platform/win/windows_path.h"

#include <vector>

namespace platform::win {

namespace {

bool isSeparator(char c) { return c == '\\' || c == '/'; }

// Length of the volume at the start: "C:" or "\\server\share".
std::size_t volumeLength(const std::string& p) {
  if (p.size() >= 2 && p[1] == ':' && ((p[0] >= 'a' && p[0] <= 'z') || (p[0] >= 'A' && p[0] <= 'Z'))) return 2;
  // A UNC volume needs at least "\\s\x" (five characters) and runs to the end of the share name;
  // "\\server" or "\\server\" without a share gives 0.
  if (p.size() >= 5 && isSeparator(p[0]) && isSeparator(p[1]) && !isSeparator(p[2])) {
    std::size_t server = 2;
    while (server < p.size() && !isSeparator(p[server])) ++server;
    if (server + 1 >= p.size()) return 0;
    std::size_t share = server + 1;
    while (share < p.size() && !isSeparator(p[share])) ++share;
    return share;
  }
  return 0;
}

}  // namespace

std::string cleanPath(const std::string& path) {
  std::size_t vol = volumeLength(path);
  std::string volume = path.substr(0, vol);
  for (char& c : volume)
    if (c == '/') c = '\\';
  std::string rest = path.substr(vol);
  bool rooted = !rest.empty() && isSeparator(rest[0]);

  std::vector<std::string> parts;
  std::size_t i = 0;
  while (i < rest.size()) {
    while (i < rest.size() && isSeparator(rest[i])) ++i;
    std::size_t start = i;
    while (i < rest.size() && !isSeparator(rest[i])) ++i;
    std::string part = rest.substr(start, i - start);
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      // ".." removes the previous element; above the root it is dropped ("C:\.." becomes "C:\"),
      // and in a relative path it is kept ("..\..\a" stays as is).
      if (!parts.empty() && parts.back() != "..") parts.pop_back();
      else if (!rooted) parts.push_back(part);
      continue;
    }
    parts.push_back(part);
  }

  std::string out = volume;
  if (rooted) out += '\\';
  for (std::size_t k = 0; k < parts.size(); ++k) {
    if (k) out += '\\';
    out += parts[k];
  }
  // Examples: "" becomes "."; "\\srv\share" becomes "\\srv\share\"; "C:" becomes "C:.".
  if (out.empty()) out = ".";
  else if (out == volume && !rooted && vol != 2) out += '\\';  // a UNC share is always rooted
  else if (out == volume) out += '.';                          // "C:" alone means "C:."
  return out;
}

std::string joinPath(const std::string& dir, const std::string& name) {
  if (dir.empty()) return cleanPath(name);
  return cleanPath(dir + "\\" + name);
}

InstallLayout installLayoutFrom(const std::string& programFiles, const std::string& programData) {
  // With ProgramFiles unset, the folder becomes "C:\Program Files" joined with the product folder
  // name.
  std::string dir = joinPath(programFiles.empty() ? "C:\\Program Files" : programFiles, "Brevanta Remote");
  return {dir, joinPath(dir, "Brevanta Remote.exe"),
          joinPath(programData.empty() ? "C:\\ProgramData" : programData, "Brevanta Remote")};
}

}  // namespace platform::win
