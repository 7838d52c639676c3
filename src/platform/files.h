#pragma once
// File operations whose protection the portable library cannot express: folders and files that
// only their owner may read (0700 / 0600 on Linux; on Windows the data folders carry their own
// access rules).
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

#include "util/error.h"

namespace platform {

// The error a read of a missing file wraps.
extern const util::Error ErrNotExist;

// The whole content of `path`.
util::Result<std::string> readFile(const std::string& path);

// Creates `dir` and every missing parent, each readable only by its owner.
util::Error makePrivateDirs(const std::string& dir);

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using FileHandle = std::unique_ptr<std::FILE, FileCloser>;

// A folder of ours in a place every user may write to (the temporary folder): made when missing,
// and accepted only when it is a real folder (not a link) of this user that nobody else may
// enter, so that another user cannot have planted it or what it holds.
util::Error makeOwnPrivateDir(const std::string& dir);

// The error an open of anything but a regular file wraps.
extern const util::Error ErrNotRegular;

struct RegularFile {
  FileHandle file;     // open for reading
  std::uint64_t size;  // when it was opened
};

// Opens `path` for reading when it is a regular file, judged on the opened file itself: a pipe or
// a device is refused at once instead of holding the opener until someone writes to it.
util::Result<RegularFile> openRegularFile(const std::string& path);

// Creates `path`, which must not exist yet, readable and writable only by its owner, and opens it
// for writing without a buffer of the C library's: every write reaches the system at once.
util::Result<FileHandle> createPrivateFile(const std::string& path);

// Creates or truncates `path`, readable and writable only by its owner, and writes `data` to it;
// a link at `path` is refused, not followed.
util::Error writePrivateFile(const std::string& path, std::string_view data);

}  // namespace platform
