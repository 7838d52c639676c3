#pragma once
// The releases a relay's operator publishes to their own agents: the files of one folder, served
// at "/remote/update/NAME" (beside the agents' WebSocket path "/remote", where the agents built
// for this relay look for them). Only plain names directly in the folder are served; nothing
// else of the file system can be reached.
#include <optional>
#include <string>
#include <string_view>

namespace relay {

inline constexpr std::string_view updatePathPrefix = "/remote/update/";

class UpdateFolder {
 public:
  explicit UpdateFolder(std::string dir) : dir_(std::move(dir)) {}

  // The file a GET or HEAD of `target` (path and query) is answered with; nothing when the target
  // is not under the update path, its name is not a plain file name, or no such file is there.
  std::optional<std::string> fileFor(std::string_view target) const;

 private:
  std::string dir_;
};

}  // namespace relay
