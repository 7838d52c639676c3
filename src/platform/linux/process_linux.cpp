// The program's start on Linux: arguments are already UTF-8 bytes, standard streams already open.
#include "platform/process.h"

namespace platform {

std::vector<std::string> programArguments(int argc, char** argv) {
  if (argc < 1) return {};
  return std::vector<std::string>(argv + 1, argv + argc);
}

void attachStandardStreams() {}

}  // namespace platform
