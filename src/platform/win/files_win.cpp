// Private files on Windows: the folders' access rules protect them, so files are plain.
#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <fmt/core.h>

#include "platform/files.h"
#include "platform/win/system_error.h"
#include "platform/win/utf16.h"
#include "platform/win/windows_path.h"

namespace platform {

namespace {

// Reads the thread's last system error, so it must run right after the failing call and before
// anything that could overwrite it.
util::Error lastError(std::string_view op, std::string_view path) {
  return util::Error(fmt::format("{} {}: {}", op, path, win::lastSystemError().text()));
}

// `path` opened to read, shared with every other reader and writer; a missing file's error wraps
// ErrNotExist.
util::Result<HANDLE> openToRead(const std::string& path) {
  // The share flags let other processes keep writing, renaming or deleting the file while it is
  // read.
  HANDLE h = CreateFileW(win::widen(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h != INVALID_HANDLE_VALUE) return h;
  // The code is taken before lastError builds the message, so the not-found test below uses the
  // open's own code.
  DWORD code = GetLastError();
  util::Error e = lastError("open", path);
  // Both a missing file and a missing folder become ErrNotExist, so callers test one error.
  return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND ? util::Error::wrap(e.text(), ErrNotExist) : e;
}

// A C stream over `h`, which then belongs to it; `h` is closed when none can be made.
util::Result<FileHandle> streamOver(HANDLE h, int flags, const char* mode, const std::string& path) {
  // On success the descriptor owns the handle; from here on it is closed through the descriptor or
  // stream, not with CloseHandle.
  int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), flags | _O_BINARY);
  if (fd < 0) {
    CloseHandle(h);
    return util::Error(fmt::format("open {}: descritor indisponível", path));
  }
  FileHandle f(_fdopen(fd, mode));
  if (!f) {
    _close(fd);  // closes the handle with it
    return util::Error(fmt::format("open {}: descritor indisponível", path));
  }
  return f;
}

}  // namespace

// Sentinels that callers compare against through the wrapped errors built above.
const util::Error ErrNotExist{"arquivo inexistente"};
const util::Error ErrNotRegular{"não é um arquivo comum"};

// Reads 16 KiB at a time until ReadFile reports zero bytes, which is end of file. The whole file
// ends up in memory.
util::Result<std::string> readFile(const std::string& path) {
  auto opened = openToRead(path);
  if (!opened) return opened.error();
  HANDLE h = *opened;
  std::string out;
  char buf[16384];
  for (;;) {
    DWORD n = 0;
    if (!ReadFile(h, buf, sizeof buf, &n, nullptr)) {
      util::Error e = lastError("read", path);
      CloseHandle(h);
      return e;
    }
    if (n == 0) break;
    out.append(buf, n);
  }
  CloseHandle(h);
  return out;
}

util::Error makePrivateDirs(const std::string& dir) {
  std::string clean = win::cleanPath(dir);
  // Visits every backslash and also the end of the path. For "C:\a\b", "C:" is skipped, then
  // "C:\a" and "C:\a\b" are created in that order.
  for (std::size_t pos = 0; pos <= clean.size(); ++pos) {
    if (pos < clean.size() && clean[pos] != '\\') continue;
    std::string part = clean.substr(0, pos);
    if (part.empty() || part.back() == ':' || part.size() <= 2) continue;  // the volume itself
    // An access-denied error is let through for any prefix. The attribute check after the loop
    // still fails when the final folder does not exist.
    if (!CreateDirectoryW(win::widen(part).c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS &&
        GetLastError() != ERROR_ACCESS_DENIED)
      return lastError("mkdir", part);
  }
  // Confirms that the final path exists and is a folder, not a file of that name.
  DWORD attrs = GetFileAttributesW(win::widen(clean).c_str());
  if (attrs == INVALID_FILE_ATTRIBUTES) return lastError("mkdir", clean);
  if (!(attrs & FILE_ATTRIBUTE_DIRECTORY)) return util::Error(fmt::format("mkdir {}: não é uma pasta", clean));
  return {};
}

// The temporary folder on Windows is the user's own.
util::Error makeOwnPrivateDir(const std::string& dir) { return makePrivateDirs(dir); }

util::Result<RegularFile> openRegularFile(const std::string& path) {
  auto opened = openToRead(path);
  if (!opened) return opened.error();
  HANDLE h = *opened;
  // The size is taken from the handle before streamOver hands it to the stream.
  LARGE_INTEGER size{};
  // Pipes, consoles and devices are not disk files.
  if (GetFileType(h) != FILE_TYPE_DISK || !GetFileSizeEx(h, &size)) {
    CloseHandle(h);
    return util::Error::wrap(fmt::format("open {}: não é um arquivo comum", path), ErrNotRegular);
  }
  auto f = streamOver(h, _O_RDONLY, "rb", path);
  if (!f) return f.error();
  return RegularFile{std::move(*f), static_cast<std::uint64_t>(size.QuadPart)};
}

util::Result<FileHandle> createPrivateFile(const std::string& path) {
  // CREATE_NEW fails when the file already exists, and share mode 0 keeps other openers out while
  // it is held.
  HANDLE h =
      CreateFileW(win::widen(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return lastError("open", path);
  auto f = streamOver(h, _O_WRONLY, "wb", path);
  // Unbuffered, so each write reaches the file at once. It is applied only when the stream was
  // made.
  if (f) std::setvbuf(f->get(), nullptr, _IONBF, 0);
  return f;
}

util::Error writePrivateFile(const std::string& path, std::string_view data) {
  // CREATE_ALWAYS truncates an existing file to empty before writing.
  HANDLE h = CreateFileW(win::widen(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                         nullptr);
  if (h == INVALID_HANDLE_VALUE) return lastError("open", path);
  for (std::size_t done = 0; done < data.size();) {
    DWORD n = 0;
    // Each call writes at most 1 MiB so the count fits a DWORD; e.g. 2.5 MiB goes out as 1, 1 and
    // 0.5 MiB.
    DWORD want = static_cast<DWORD>(std::min<std::size_t>(data.size() - done, 1 << 20));
    if (!WriteFile(h, data.data() + done, want, &n, nullptr)) {
      util::Error e = lastError("write", path);
      CloseHandle(h);
      return e;
    }
    done += n;
  }
  // A failed close is reported, since buffered data may not have reached the disk.
  if (!CloseHandle(h)) return lastError("close", path);
  return {};
}

}  // namespace platform
