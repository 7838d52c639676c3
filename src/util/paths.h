#pragma once
// UTF-8 text and file-system paths: std::filesystem would read a narrow string in the Windows
// code page, so every conversion goes through these.
#include <filesystem>
#include <string>
#include <string_view>

namespace util {

std::filesystem::path fsPath(std::string_view utf8);
std::string pathText(const std::filesystem::path& p);

}  // namespace util
