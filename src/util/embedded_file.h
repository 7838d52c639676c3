#pragma once
// A file built into a program: the build turns a folder of web files into a table of these.
#include <string_view>

namespace util {

struct EmbeddedFile {
  std::string_view name;  // path below its folder, with "/" between folders: "fonts/Inter.woff2"
  std::string_view data;
};

}  // namespace util
