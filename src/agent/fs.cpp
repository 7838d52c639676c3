// Browsing this computer's folders for the viewer.
#include "agent/fs.h"

#include <algorithm>
#include <filesystem>

#include "util/json.h"
#include "util/paths.h"
#include "util/rfc3339.h"
#include "util/unicode_classes.h"

namespace brevanta {

namespace {

namespace fs = std::filesystem;

constexpr const char* errFolder = "não foi possível abrir a pasta";
constexpr const char* zeroTime = "0001-01-01T00:00:00Z";

std::string joinPath(const std::string& dir, std::string_view name) {
  return util::pathText((util::fsPath(dir) / util::fsPath(name)).lexically_normal());
}

bool isFolder(const std::string& path) {
  std::error_code ec;
  return fs::is_directory(fs::status(util::fsPath(path), ec));
}

// Names the viewer never sees: hidden files and the shell's own clutter.
bool skippedName(const std::string& name) {
  if (name.starts_with('.')) return true;
  std::string lower = util::lowerText(name);
  return lower == "desktop.ini" || lower == "thumbs.db";
}

// "C:\" shows as "C:"; "/" stays itself.
std::string rootLabel(std::string root) {
  if (root.size() > 1 && (root.back() == '\\' || root.back() == '/')) root.pop_back();
  return root;
}

std::optional<FolderEntry> entryFor(const std::string& dir, const std::string& name) {
  std::string path = joinPath(dir, name);
  fs::path p = util::fsPath(path);
  std::error_code ec;
  fs::file_status st = fs::symlink_status(p, ec);
  if (ec || !(fs::is_directory(st) || fs::is_regular_file(st))) return std::nullopt;  // links are not followed
  FolderEntry e{name, path, fs::is_directory(st), 0, std::nullopt};
  if (!e.dir) {
    auto size = fs::file_size(p, ec);
    if (ec) return std::nullopt;
    e.size = static_cast<std::int64_t>(size);
  }
  auto written = fs::last_write_time(p, ec);
  if (ec) return std::nullopt;
  e.mod = std::chrono::time_point_cast<std::chrono::system_clock::duration>(std::chrono::file_clock::to_sys(written));
  return e;
}

std::string jsonString(std::string_view s) {
  util::json::Writer w;
  w.string(s);
  return w.text();
}

std::string entryJSON(const FolderEntry& e) {
  util::json::Writer w;
  w.beginObject();
  w.key("name");
  w.string(e.name);
  w.key("path");
  w.string(e.path);
  w.key("dir");
  w.boolean(e.dir);
  if (e.size != 0) {
    w.key("size");
    w.integer(e.size);
  }
  w.key("mod");
  w.string(e.mod ? util::formatRFC3339Local(*e.mod, platform::systemInfo().utcOffset(*e.mod)) : zeroTime);
  w.endObject();
  return w.text();
}

// The folder above `sent` once cleaned; empty where there is none to go up to.
std::string parentFor(const std::string& sent) {
  std::string parent = util::pathText(util::fsPath(cleanPath(sent)).parent_path());
  if (parent.empty() || parent == "." || parent == sent) return {};
  return parent;
}

}  // namespace

std::string cleanPath(std::string_view path) {
  fs::path p = util::fsPath(path).lexically_normal();
  // lexically_normal keeps a separator at the end ("a/b/"): only the root may end with one.
  if (!p.has_filename() && p.has_relative_path()) p = p.parent_path();
  return p.empty() ? "." : util::pathText(p);
}

std::vector<FolderEntry> fsRoots(platform::SystemInfo& sys) {
  const std::string home = sys.homeDir();
  std::vector<std::pair<std::string, std::string>> places{  // name, path
      {"Área de Trabalho", joinPath(home, "Desktop")},
      {"Documentos", joinPath(home, "Documents")},
      {"Downloads", joinPath(home, "Downloads")},
  };
  if (!home.empty()) places.emplace_back("Pasta do usuário", home);
  for (const std::string& root : sys.fileSystemRoots()) places.emplace_back("Disco " + rootLabel(root), root);

  std::vector<FolderEntry> roots;
  for (auto& [name, path] : places)
    if (isFolder(path)) roots.push_back(FolderEntry{std::move(name), std::move(path), true, 0, std::nullopt});
  return roots;
}

bool networkPath(std::string_view path) {
  auto separator = [](char c) { return c == '/' || c == '\\'; };
  return path.size() >= 2 && separator(path[0]) && separator(path[1]);
}

util::Result<std::vector<FolderEntry>> fsList(const std::string& path) {
  if (networkPath(path)) return util::Error(errFolder);
  const std::string dir = cleanPath(path);
  std::vector<std::string> names;
  std::error_code ec;
  for (fs::directory_iterator it(util::fsPath(dir), ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = util::pathText(it->path().filename());
    if (!skippedName(name)) names.push_back(std::move(name));
  }
  if (ec) return util::Error(errFolder);
  std::sort(names.begin(), names.end());  // byte order decides which entries make the limit

  struct Keyed {
    std::string lower;
    FolderEntry entry;
  };
  std::vector<Keyed> kept;
  for (const std::string& name : names) {
    if (kept.size() == maxListing) break;
    if (auto e = entryFor(dir, name)) kept.push_back({util::lowerText(name), std::move(*e)});
  }
  std::stable_sort(kept.begin(), kept.end(), [](const Keyed& a, const Keyed& b) {
    if (a.entry.dir != b.entry.dir) return a.entry.dir;
    return a.lower < b.lower;
  });
  std::vector<FolderEntry> entries;
  entries.reserve(kept.size());
  for (Keyed& k : kept) entries.push_back(std::move(k.entry));
  return entries;
}

std::string listingJSON(const std::string& path, platform::SystemInfo& sys) {
  auto entries = path.empty() ? util::Result<std::vector<FolderEntry>>(fsRoots(sys)) : fsList(path);
  if (!entries) {
    return R"({"action":"error","error":)" + jsonString(errFolder) + R"(,"path":)" + jsonString(path) +
           R"(,"type":"fs"})";
  }
  std::string out = R"({"action":"list","entries":[)";
  for (std::size_t i = 0; i < entries->size(); ++i) out += (i ? "," : "") + entryJSON((*entries)[i]);
  out += "]";
  if (!path.empty()) out += R"(,"parent":)" + jsonString(parentFor(path));
  return out + R"(,"path":)" + jsonString(path) + R"(,"type":"fs"})";
}

FileBrowser::FileBrowser(Sender& sender, platform::SystemInfo& sys) : sender_(sender), sys_(sys) {}

void FileBrowser::list(const std::string& path) {
  sender_.sendJSON(listingJSON(path, sys_));  // a viewer that is gone needs no answer
}

}  // namespace brevanta
