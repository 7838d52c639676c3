#pragma once
// The Unicode character classes of the file-name, listing and typing rules, from compact range
// tables (the C library's classes depend on the locale, and ICU is more than these questions need).
#include <string>
#include <string_view>

namespace util {

// A letter, mark, number, punctuation or symbol, or the plain space U+0020.
bool isPrintable(char32_t c);
// A letter of any script and case (general categories Lu, Ll, Lt, Lm, Lo), whatever the locale.
bool isLetter(char32_t c);
// The simple lower-case mapping of `c`; `c` itself when it has none.
char32_t toLower(char32_t c);
// `s` with every code point lower-cased; bytes that are not well-formed UTF-8 are kept.
std::string lowerText(std::string_view s);

}  // namespace util
