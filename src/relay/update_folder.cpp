#include "relay/update_folder.h"

#include <algorithm>
#include <filesystem>

#include "util/paths.h"

namespace relay {

namespace {

// Letters, digits, "-", "_" and ".", not starting with a dot: no separator, no "..", no hidden file.
bool plainName(std::string_view name) {
  return !name.empty() && name.size() <= 255 && name.front() != '.' && std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
           c == '.';
  });
}

}  // namespace

std::optional<std::string> UpdateFolder::fileFor(std::string_view target) const {
  if (dir_.empty() || !target.starts_with(updatePathPrefix)) return std::nullopt;
  std::string_view name = target.substr(updatePathPrefix.size());
  name = name.substr(0, name.find('?'));
  if (!plainName(name)) return std::nullopt;
  std::filesystem::path file = util::fsPath(dir_) / util::fsPath(name);
  std::error_code ec;
  // symlink_status: a link in the folder is not followed out of it.
  if (!std::filesystem::is_regular_file(std::filesystem::symlink_status(file, ec))) return std::nullopt;
  return util::pathText(file);
}

}  // namespace relay
