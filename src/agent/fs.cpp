// Browsing this computer's folders and sending files from them to the viewer. A download runs on
// a task of its own and keeps at most dlWindow bytes ahead of what the viewer has acknowledged.
#include "agent/fs.h"

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "agent/agent.h"
#include "util/bytes.h"
#include "util/json.h"
#include "util/paths.h"
#include "util/rfc3339.h"
#include "util/unicode_classes.h"

namespace brevanta {

namespace {

namespace fs = std::filesystem;

constexpr const char* errFolder = "não foi possível abrir a pasta";
constexpr const char* errDownloading = "Já há um arquivo sendo baixado.";
constexpr const char* errOpen = "Não foi possível abrir o arquivo.";
constexpr const char* errNotFile = "Não é um arquivo comum.";
constexpr const char* errSilent = "O computador de quem controla parou de responder.";
constexpr const char* errRead = "Falha ao ler o arquivo.";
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

std::optional<fsEntry> entryFor(const std::string& dir, const std::string& name) {
  std::string path = joinPath(dir, name);
  fs::path p = util::fsPath(path);
  std::error_code ec;
  fs::file_status st = fs::symlink_status(p, ec);
  if (ec || !(fs::is_directory(st) || fs::is_regular_file(st))) return std::nullopt;  // links are not followed
  fsEntry e{name, path, fs::is_directory(st), 0, std::nullopt};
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

std::string entryJSON(const fsEntry& e) {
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
  w.string(e.mod ? util::formatRFC3339Local(*e.mod) : zeroTime);
  w.endObject();
  return w.text();
}

// The folder above `sent` once cleaned; empty where there is none to go up to.
std::string parentFor(const std::string& sent) {
  std::string parent = util::pathText(util::fsPath(cleanPath(sent)).parent_path());
  if (parent.empty() || parent == "." || parent == sent) return {};
  return parent;
}

wire::Message downloadMessage(const char* action) {
  wire::Message m;
  m.Type = "download";
  m.Action = action;
  return m;
}

}  // namespace

std::string cleanPath(std::string_view path) {
  fs::path p = util::fsPath(path).lexically_normal();
  // lexically_normal keeps a separator at the end ("a/b/"): only the root may end with one.
  if (!p.has_filename() && p.has_relative_path()) p = p.parent_path();
  return p.empty() ? "." : util::pathText(p);
}

std::vector<fsEntry> fsRoots(platform::SystemInfo& sys) {
  const std::string home = sys.homeDir();
  std::vector<std::pair<std::string, std::string>> places{  // name, path
      {"Área de Trabalho", joinPath(home, "Desktop")},
      {"Documentos", joinPath(home, "Documents")},
      {"Downloads", joinPath(home, "Downloads")},
  };
  if (!home.empty()) places.emplace_back("Pasta do usuário", home);
  for (const std::string& root : sys.fileSystemRoots()) places.emplace_back("Disco " + rootLabel(root), root);

  std::vector<fsEntry> roots;
  for (auto& [name, path] : places)
    if (isFolder(path)) roots.push_back(fsEntry{std::move(name), std::move(path), true, 0, std::nullopt});
  return roots;
}

util::Result<std::vector<fsEntry>> fsList(const std::string& path) {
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
    fsEntry entry;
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
  std::vector<fsEntry> entries;
  entries.reserve(kept.size());
  for (Keyed& k : kept) entries.push_back(std::move(k.entry));
  return entries;
}

std::string listingJSON(const std::string& path, platform::SystemInfo& sys) {
  auto entries = path.empty() ? util::Result<std::vector<fsEntry>>(fsRoots(sys)) : fsList(path);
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

void agent::fsControl(const wire::Message& m) {
  if (m.Type == "fs") {
    if (m.Action == "list") fsListReply(m.Text);
  } else if (m.Action == "get") {
    downloadGet(m.Text);
  } else if (m.Action == "ack") {
    std::lock_guard g(mu);
    if (peer.out) peer.out->acked->offer(m.Size);  // a full channel drops it: a later total follows
  } else if (m.Action == "cancel") {
    std::lock_guard g(mu);
    dropDownloadLocked();
  }
}

void agent::fsReply(const std::string& json) {
  sendSealed(secure::KindJSON, util::toBytes(json));  // a viewer that is gone needs no answer
}

void agent::fsListReply(const std::string& path) { fsReply(listingJSON(path, sys_)); }

void agent::downloadGet(const std::string& path) {
  auto o = std::make_shared<outgoing>();
  bool busy;
  {
    std::lock_guard g(mu);
    busy = peer.out != nullptr;
    if (!busy) peer.out = o;
  }
  if (busy) {
    wire::Message m = downloadMessage("error");
    m.Error = errDownloading;
    return fsReply(wire::Marshal(m));
  }
  spawn([this, o, path] { sendDownload(o, path); });
}

void agent::sendDownload(std::shared_ptr<outgoing> o, std::string path) {
  auto finished = [&] {
    std::lock_guard g(mu);
    if (peer.out == o) peer.out.reset();
  };
  auto fail = [&](const char* text) {
    finished();
    wire::Message m = downloadMessage("error");
    m.Error = text;
    fsReply(wire::Marshal(m));
  };

  const fs::path file = util::fsPath(cleanPath(path));
  std::ifstream in(file, std::ios::binary);
  if (!in) return fail(errOpen);
  std::error_code ec;
  if (!fs::is_regular_file(fs::status(file, ec))) return fail(errNotFile);
  auto size = fs::file_size(file, ec);
  if (ec) return fail(errNotFile);
  if (size > static_cast<std::uintmax_t>(maxDownload)) return fail(textTooLarge);

  wire::Message begin = downloadMessage("begin");
  begin.Name = util::pathText(file.filename());
  begin.Size = static_cast<std::int64_t>(size);
  fsReply(wire::Marshal(begin));

  std::stop_token cancelled = o->cancel.get_token();
  std::vector<std::uint8_t> buf(dlChunk);
  std::int64_t sent = 0, acked = 0;
  for (;;) {
    while (sent - acked >= dlWindow) {
      auto total = o->acked->receive(clock_, ackTimeout, cancelled);
      if (cancelled.stop_requested()) return;
      if (!total) return fail(errSilent);
      acked = *total;
    }
    if (cancelled.stop_requested()) return;  // a cancelled download sends no further piece
    in.read(reinterpret_cast<char*>(buf.data()), static_cast<std::streamsize>(buf.size()));
    if (in.bad()) return fail(errRead);
    auto n = static_cast<std::size_t>(in.gcount());
    if (n > 0) {
      if (sendSealed(secure::KindFile, std::span(buf.data(), n))) return finished();  // the viewer is gone
      sent += static_cast<std::int64_t>(n);
    }
    if (in.eof()) break;
  }
  finished();
  wire::Message end = downloadMessage("end");
  end.Size = sent;
  fsReply(wire::Marshal(end));
}

void agent::dropDownloadLocked() {
  if (!peer.out) return;
  peer.out->cancel.request_stop();
  peer.out.reset();
}

}  // namespace brevanta
