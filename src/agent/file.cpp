// Receiving files from the viewer: "begin" opens a ".part" file, every data frame is written
// straight to it and acknowledged with the running total, "end" checks the size and gives the
// file its name. However a transfer ends, no ".part" stays behind.
#include "agent/file.h"

#include <algorithm>
#include <array>
#include <filesystem>

#include "agent/agent.h"
#include "util/bytes.h"
#include "util/paths.h"
#include "util/unicode_classes.h"
#include "util/utf8.h"

namespace brevanta {

namespace {

namespace fs = std::filesystem;

constexpr std::size_t maxNameChars = 120;
constexpr std::size_t maxExtChars = 16;
constexpr const char* fallbackName = "arquivo";
constexpr std::array<std::string_view, 22> reservedNames{
    "CON",  "PRN",  "AUX",  "NUL",  "COM1", "COM2", "COM3", "COM4", "COM5", "COM6", "COM7",
    "COM8", "COM9", "LPT1", "LPT2", "LPT3", "LPT4", "LPT5", "LPT6", "LPT7", "LPT8", "LPT9"};

constexpr const char* errBusy = "Já há um arquivo sendo recebido.";
constexpr const char* errFolder = "Não foi possível criar a pasta de recebidos.";
constexpr const char* errCreate = "Não foi possível gravar o arquivo.";
constexpr const char* errOverrun = "O arquivo veio maior que o anunciado e foi descartado.";
constexpr const char* errWrite = "Falta espaço ou permissão para gravar o arquivo.";
constexpr const char* errIncomplete = "O arquivo chegou incompleto e foi descartado.";

// The extension from the last "." to the end, dot included; empty without a dot.
std::string_view extensionOf(std::string_view name) {
  auto dot = name.rfind('.');
  return dot == std::string_view::npos ? std::string_view() : name.substr(dot);
}

// The last element of `name` read as a path with either separator; empty for none or ".".
std::string lastElement(std::string_view name) {
  std::string s(name);
  std::replace(s.begin(), s.end(), '\\', '/');
  while (!s.empty() && s.back() == '/') s.pop_back();
  s.erase(0, s.rfind('/') + 1);  // npos + 1 is 0: no separator left keeps it all
  return s == "." ? std::string() : s;
}

bool unsafeChar(char32_t c) {
  static constexpr std::u32string_view forbidden = U"<>:\"/\\|?*";
  return c < 0x20 || c == 0x7F || forbidden.find(c) != std::u32string_view::npos || !util::isPrintable(c);
}

std::string replaceUnsafe(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size();) {
    auto d = util::decodeOne(s, i);
    if (unsafeChar(d.cp)) out += '_';
    else if (d.cp == util::replacementChar && d.length == 1) out += "\uFFFD";  // a byte that is not UTF-8
    else out.append(s.substr(i, d.length));
    i += d.length;
  }
  return out;
}

std::string_view trimName(std::string_view s) {
  s = util::trimUnicodeSpace(s);
  while (!s.empty() && (s.back() == '.' || s.back() == ' ')) s.remove_suffix(1);
  while (!s.empty() && s.front() == '.') s.remove_prefix(1);
  return s;
}

bool reservedName(std::string_view stem) {
  std::string upper(stem);
  for (char& c : upper)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return std::find(reservedNames.begin(), reservedNames.end(), upper) != reservedNames.end();
}

// Taken unless the system says for sure that nothing is there: a failed look counts as taken.
bool taken(const fs::path& p) {
  std::error_code ec;
  return fs::symlink_status(p, ec).type() != fs::file_type::not_found;
}

std::string baseName(const std::string& path) { return util::pathText(util::fsPath(path).filename()); }
std::string folderOf(const std::string& path) { return util::pathText(util::fsPath(path).parent_path()); }

void removePart(const std::string& tmp) {
  std::error_code ec;
  fs::remove(util::fsPath(tmp), ec);
}

wire::Message fileError(const char* text) {
  wire::Message m;
  m.Action = "error";
  m.Error = text;
  return m;
}

}  // namespace

std::string safeFileName(std::string_view name) {
  std::string clean = replaceUnsafe(lastElement(name));
  std::string out(trimName(clean));
  if (util::codePointCount(out) > maxNameChars) {
    std::string_view ext = extensionOf(out);
    if (util::codePointCount(ext) > maxExtChars) ext = {};
    out = std::string(util::firstCodePoints(out, maxNameChars - util::codePointCount(ext))) + std::string(ext);
  }
  std::string_view ext = extensionOf(out);
  std::string_view stem = std::string_view(out).substr(0, out.size() - ext.size());
  if (out.empty() || reservedName(stem)) return fallbackName + std::string(ext);
  return out;
}

std::optional<std::string> uniquePath(const std::string& dir, const std::string& name) {
  const fs::path folder = util::fsPath(dir);
  std::string_view ext = extensionOf(name);
  std::string_view stem = std::string_view(name).substr(0, name.size() - ext.size());
  for (int n = 1; n <= maxNameCandidates; ++n) {
    std::string candidate = n == 1 ? name : std::string(stem) + " (" + std::to_string(n) + ")" + std::string(ext);
    fs::path p = folder / util::fsPath(candidate);
    fs::path part = folder / util::fsPath(candidate + ".part");
    if (!taken(p) && !taken(part)) return util::pathText(p);
  }
  return std::nullopt;
}

util::Result<std::string> defaultReceiveDir(platform::SystemInfo& sys) {
  std::string home = sys.homeDir();
  if (home.empty()) return util::Error("pasta pessoal desconhecida");
  return util::pathText(util::fsPath(home) / "Downloads" / "Brevanta Remote");
}

void agent::fileControl(const wire::Message& m) {
  if (m.Action == "begin") {
    fileBegin(m);
  } else if (m.Action == "end") {
    fileEnd();
  } else if (m.Action == "cancel") {
    std::lock_guard g(mu);
    dropFileLocked();
  }
}

void agent::fileReply(wire::Message m) {
  m.Type = "file";
  sendSealed(secure::KindJSON, util::toBytes(wire::Marshal(m)));  // a viewer that is gone needs no answer
}

void agent::fileBegin(const wire::Message& m) {
  bool busy;
  {
    std::lock_guard g(mu);
    busy = peer.file != nullptr;
  }
  if (busy) return fileReply(fileError(errBusy));
  // A negative size reads as a huge one.
  if (static_cast<std::uint64_t>(m.Size) > static_cast<std::uint64_t>(maxFileSize))
    return fileReply(fileError(textTooLarge));
  auto dir = receiveDir ? receiveDir() : defaultReceiveDir(sys_);
  if (!dir || platform::makePrivateDirs(*dir)) return fileReply(fileError(errFolder));
  auto target = uniquePath(*dir, safeFileName(m.Name));
  if (!target) return fileReply(fileError(errCreate));
  auto f = platform::createPrivateFile(*target + ".part");
  if (!f) return fileReply(fileError(errCreate));

  auto incoming = std::make_shared<incomingFile>();
  incoming->f = std::move(*f);
  incoming->tmp = *target + ".part";
  incoming->final = *target;
  incoming->size = m.Size;
  {
    std::lock_guard g(mu);
    peer.file = incoming;
  }
  wire::Message ready;
  ready.Action = "ready";
  ready.Name = baseName(*target);
  fileReply(ready);
}

void agent::fileChunk(std::span<const std::uint8_t> data) {
  const auto len = static_cast<std::int64_t>(data.size());
  std::shared_ptr<incomingFile> cur;
  bool overrun = false;
  {
    std::lock_guard g(mu);
    if (!peer.file) return;
    overrun = peer.file->got + len > peer.file->size;
    if (overrun) dropFileLocked();
    else cur = peer.file;
  }
  if (overrun) return fileReply(fileError(errOverrun));
  bool written;
  {
    std::lock_guard g(cur->m);  // a drop meanwhile has closed the file: the write fails
    written = cur->f && std::fwrite(data.data(), 1, data.size(), cur->f.get()) == data.size();
  }
  wire::Message reply;
  {
    std::lock_guard g(mu);
    if (!written) {
      if (peer.file == cur) dropFileLocked();
    } else {
      cur->got += len;
      reply.Size = cur->got;
    }
  }
  if (!written) return fileReply(fileError(errWrite));
  reply.Action = "ack";
  fileReply(reply);
}

void agent::fileEnd() {
  std::shared_ptr<incomingFile> cur;
  {
    std::lock_guard g(mu);
    cur.swap(peer.file);
  }
  if (!cur) return;
  bool closed;
  {
    std::lock_guard g(cur->m);
    closed = cur->f && std::fclose(cur->f.release()) == 0;
  }
  std::error_code ec;
  if (closed && cur->got == cur->size) fs::rename(util::fsPath(cur->tmp), util::fsPath(cur->final), ec);
  if (!closed || cur->got != cur->size || ec) {
    removePart(cur->tmp);
    return fileReply(fileError(errIncomplete));
  }
  wire::Message done;
  done.Action = "done";
  done.Name = baseName(cur->final);
  done.Text = folderOf(cur->final);
  done.Size = cur->size;
  {
    std::lock_guard g(mu);
    received = done.Name;
  }
  fileReply(done);
}

void agent::dropFileLocked() {
  if (!peer.file) return;
  std::shared_ptr<incomingFile> cur;
  cur.swap(peer.file);
  std::lock_guard g(cur->m);  // waits for a write in progress on the reader task
  cur->f.reset();
  removePart(cur->tmp);
}

}  // namespace brevanta
