#pragma once
// The agent speaks UTF-8; Windows speaks UTF-16.
#include <string>
#include <string_view>

namespace platform::win {

std::wstring widen(std::string_view utf8);
std::string narrow(std::wstring_view utf16);

}  // namespace platform::win
