/*
 * Implements the owner-only file calls with raw POSIX calls, each with explicit modes and flags.
 * Reads and writes interrupted by signals are retried, and the descriptor is closed on every
 * failure path. A missing file is wrapped with ErrNotExist and a non-regular one with
 * ErrNotRegular, so callers can tell those cases apart.
 */
#include "platform/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/core.h>

namespace platform {

namespace {
// Reads errno, so each caller builds the error before close can overwrite it.
util::Error osError(std::string_view op, std::string_view path) {
  return util::Error(fmt::format("{} {}: {}", op, path, std::strerror(errno)));
}
}  // namespace

const util::Error ErrNotExist{"arquivo inexistente"};
const util::Error ErrNotRegular{"não é um arquivo comum"};

util::Result<std::string> readFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    util::Error e = osError("open", path);
    return errno == ENOENT ? util::Error::wrap(e.text(), ErrNotExist) : e;
  }
  std::string out;
  char buf[16384];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      util::Error e = osError("read", path);
      ::close(fd);
      return e;
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
}

util::Error makePrivateDirs(const std::string& dir) {
  // Runs mkdir on every prefix that ends before a '/', then on the whole path. Starting at 1 skips
  // the empty prefix of an absolute path: "/a/b" gives "/a", then "/a/b".
  for (std::size_t pos = 1; pos <= dir.size(); ++pos) {
    if (pos < dir.size() && dir[pos] != '/') continue;
    std::string part = dir.substr(0, pos);
    // An existing level is accepted as it stands; only levels made here get 0700.
    if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return osError("mkdir", part);
  }
  struct stat st {};
  // EEXIST also covers a plain file of that name, hence this check. stat follows links, so a link
  // to a folder passes.
  if (::stat(dir.c_str(), &st) != 0) return osError("mkdir", dir);
  if (!S_ISDIR(st.st_mode)) return util::Error(fmt::format("mkdir {}: não é uma pasta", dir));
  return {};
}

util::Error makeOwnPrivateDir(const std::string& dir) {
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return osError("mkdir", dir);
  struct stat st {};
  // lstat sees a link as a link, which then fails S_ISDIR.
  if (::lstat(dir.c_str(), &st) != 0) return osError("mkdir", dir);
  // Any group or other bit rejects it: 0755 fails, 0700 passes.
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::getuid() || (st.st_mode & 077) != 0)
    return util::Error(fmt::format("mkdir {}: pasta de outro usuário ou aberta a outros", dir));
  return {};
}

util::Result<RegularFile> openRegularFile(const std::string& path) {
  // Not blocking: opening a FIFO for reading would wait for a writer.
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    util::Error e = osError("open", path);
    return errno == ENOENT ? util::Error::wrap(e.text(), ErrNotExist) : e;
  }
  struct stat st {};
  // Checked on the open descriptor, so the file judged is the one read.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return util::Error::wrap(fmt::format("open {}: não é um arquivo comum", path), ErrNotRegular);
  }
  int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    util::Error e = osError("fcntl", path);
    ::close(fd);
    return e;
  }
  FileHandle f(::fdopen(fd, "rb"));
  // Only on failure is fd still ours to close; otherwise fclose of the handle closes it.
  if (!f) {
    util::Error e = osError("fdopen", path);
    ::close(fd);
    return e;
  }
  return RegularFile{std::move(f), static_cast<std::uint64_t>(st.st_size)};
}

util::Result<FileHandle> createPrivateFile(const std::string& path) {
  // O_EXCL fails if anything, even a dangling link, already sits at path.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return osError("open", path);
  FileHandle f(::fdopen(fd, "wb"));
  if (!f) {
    util::Error e = osError("fdopen", path);
    ::close(fd);
    return e;
  }
  std::setvbuf(f.get(), nullptr, _IONBF, 0);
  return f;
}

util::Error writePrivateFile(const std::string& path, std::string_view data) {
  // 0600 applies only when the file is created here.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return osError("open", path);
  // An older file keeps its mode through O_TRUNC; narrow it before any byte is written.
  if (::fchmod(fd, 0600) != 0) {
    util::Error e = osError("chmod", path);
    ::close(fd);
    return e;
  }
  // write may take fewer bytes than asked, so it repeats from done until all are written.
  for (std::size_t done = 0; done < data.size();) {
    ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      util::Error e = osError("write", path);
      ::close(fd);
      return e;
    }
    done += static_cast<std::size_t>(n);
  }
  if (::close(fd) != 0) return osError("close", path);
  return {};
}

}  // namespace platform
