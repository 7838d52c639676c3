/*
 * Gives each test its own new folder under the system temporary directory and deletes it, with
 * everything inside, when the TempDir is destroyed. Small helpers read and write whole files and
 * list a folder's names. On Windows random names are tried until one can be created; elsewhere
 * mkdtemp picks the name and creates the folder.
 */
#pragma once
// A fresh folder for one test, removed with everything in it afterwards.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#ifdef _WIN32
#include <random>
#else
#include <unistd.h>
#endif

namespace testing_support {

class TempDir {
 public:
  TempDir() {
#ifdef _WIN32
    // The user's own temporary folder: a fresh name is enough.
    std::random_device random;
    // create_directory returns false for a name that already exists, so a taken name moves on to
    // the next attempt. path_ stays empty if all 100 attempts fail.
    for (int attempt = 0; attempt < 100 && path_.empty(); ++attempt) {
      auto candidate = std::filesystem::temp_directory_path() / ("brevanta-test-" + std::to_string(random()));
      std::error_code ec;
      if (std::filesystem::create_directory(candidate, ec)) path_ = candidate;
    }
#else
    std::string tmpl = (std::filesystem::temp_directory_path() / "brevanta-test-XXXXXX").string();
    // mkdtemp rewrites the XXXXXX in tmpl in place. On failure it returns null and path_ is left
    // empty.
    path_ = ::mkdtemp(tmpl.data()) ? tmpl : std::string();
#endif
  }
  ~TempDir() {
    std::error_code ec;
    // The error_code overload keeps the destructor from throwing, even when path_ is empty.
    std::filesystem::remove_all(path_, ec);
  }
  // Copying is deleted so that two objects never remove the same folder.
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::string operator/(const std::string& name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

inline std::string readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void writeAll(const std::string& path, const std::string& data) {
  std::ofstream(path, std::ios::binary) << data;
}

// The names in `dir`, sorted.
inline std::vector<std::string> folderContents(const std::filesystem::path& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  // A missing dir sets ec and leaves the list empty instead of throwing.
  for (const auto& e : std::filesystem::directory_iterator(dir, ec)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace testing_support
