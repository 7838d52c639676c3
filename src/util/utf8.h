#pragma once
// Reading and writing UTF-8 one code point at a time, and the Unicode white space of the text rules.
#include <string>
#include <string_view>
#include <vector>

namespace util {

inline constexpr char32_t replacementChar = 0xFFFD;

// The code points of `s`; each byte that does not begin a well-formed sequence (overlong forms,
// surrogates and values above U+10FFFF included) reads as one U+FFFD.
std::vector<char32_t> decodeUTF8(std::string_view s);

struct DecodedChar {
  char32_t cp;
  std::size_t length;  // bytes taken; 1 for a byte that reads as U+FFFD
};
// The code point that starts at byte `i` (< s.size()) of `s`, by the rule of decodeUTF8.
DecodedChar decodeOne(std::string_view s, std::size_t i);

// Appends the UTF-8 bytes of `cp`, a Unicode scalar value.
void appendUTF8(std::string& out, char32_t cp);

// How many code points `s` holds, by the rule of decodeUTF8.
std::size_t codePointCount(std::string_view s);
// The first `n` code points of `s` (all of it when it holds fewer).
std::string_view firstCodePoints(std::string_view s, std::size_t n);

// The White_Space property: ASCII spaces and controls \t \n \v \f \r, NEL, NBSP and the
// Unicode space separators.
bool isUnicodeSpace(char32_t c);
// `s` without white space at either end; the bytes kept are untouched.
std::string_view trimUnicodeSpace(std::string_view s);

}  // namespace util
