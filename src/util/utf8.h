#pragma once
// Reading UTF-8 one code point at a time.
#include <string_view>
#include <vector>

namespace util {

inline constexpr char32_t replacementChar = 0xFFFD;

// The code points of `s`; each byte that does not begin a well-formed sequence (overlong forms,
// surrogates and values above U+10FFFF included) reads as one U+FFFD.
std::vector<char32_t> decodeUTF8(std::string_view s);

}  // namespace util
