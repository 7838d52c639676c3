#pragma once
// The small programs built beside the tests: args_recorder stands in for a program the agent
// starts and writes the words of its command line to the file BREVANTA_ARGS_FILE names.
#include <windows.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace testing_support {

inline std::filesystem::path besideTests(const char* name) {
  wchar_t self[MAX_PATH];
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  return std::filesystem::path(self).parent_path() / name;
}

inline std::filesystem::path recorderExe() { return besideTests(BREVANTA_ARGS_RECORDER); }

// The recorder's lines, once its file appears; empty after ten seconds.
inline std::vector<std::string> recordedLines(const std::filesystem::path& file) {
  for (int i = 0; i < 500 && !std::filesystem::exists(file); ++i) Sleep(20);
  std::istringstream in(readAll(file.string()));
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

}  // namespace testing_support
