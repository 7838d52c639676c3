/*
 * Decodes UTF-8 one code point at a time through decodeOne, which the counting, slicing and
 * trimming helpers all step with, so they agree on where each code point begins and read a bad
 * byte as one U+FFFD of length 1. appendUTF8 writes a code point back, choosing 1 to 4 bytes by
 * its value range.
 */
#include "util/utf8.h"

namespace util {

DecodedChar decodeOne(std::string_view s, std::size_t i) {
  auto b0 = static_cast<unsigned char>(s[i]);
  // The lead byte fixes the length; C0 and C1, which could start only overlong two-byte forms, and
  // F5 to FF get 0, an invalid lead.
  int len = b0 < 0x80 ? 1 : b0 >= 0xC2 && b0 <= 0xDF ? 2 : b0 >= 0xE0 && b0 <= 0xEF ? 3 : b0 >= 0xF0 && b0 <= 0xF4 ? 4 : 0;
  if (len == 1) return {b0, 1};
  // The second byte's range rules out overlong forms, surrogates and values past U+10FFFF.
  unsigned char lo = 0x80, hi = 0xBF;
  // E0 needs A0 or more next, else the value fits in two bytes; ED stops at 9F, before the
  // surrogates; F0 needs 90 or more; F4 stops at 8F, so nothing passes U+10FFFF.
  if (b0 == 0xE0) lo = 0xA0;
  if (b0 == 0xED) hi = 0x9F;
  if (b0 == 0xF0) lo = 0x90;
  if (b0 == 0xF4) hi = 0x8F;
  // A sequence cut short by the end of s is invalid as a whole.
  bool ok = len > 0 && i + static_cast<std::size_t>(len) <= s.size();
  char32_t cp = len == 2 ? (b0 & 0x1Fu) : len == 3 ? (b0 & 0x0Fu) : (b0 & 0x07u);
  for (int k = 1; ok && k < len; ++k) {
    auto b = static_cast<unsigned char>(s[i + static_cast<std::size_t>(k)]);
    ok = k == 1 ? (b >= lo && b <= hi) : (b >= 0x80 && b <= 0xBF);
    cp = (cp << 6) | (b & 0x3Fu);
  }
  // Only the lead byte is consumed on failure, so decoding resumes at the next byte: E2 41 reads
  // as U+FFFD, then A.
  if (!ok) return {replacementChar, 1};
  return {cp, static_cast<std::size_t>(len)};
}

std::vector<char32_t> decodeUTF8(std::string_view s) {
  std::vector<char32_t> out;
  for (std::size_t i = 0; i < s.size();) {
    auto d = decodeOne(s, i);
    out.push_back(d.cp);
    i += d.length;
  }
  return out;
}

std::size_t codePointCount(std::string_view s) {
  std::size_t n = 0;
  // Each step advances at least one byte, so the loop ends.
  for (std::size_t i = 0; i < s.size(); i += decodeOne(s, i).length) ++n;
  return n;
}

std::string_view firstCodePoints(std::string_view s, std::size_t n) {
  std::size_t i = 0;
  for (; i < s.size() && n > 0; --n) i += decodeOne(s, i).length;
  return s.substr(0, i);
}

bool isUnicodeSpace(char32_t c) {
  switch (c) {
    case U'\t': case U'\n': case U'\v': case U'\f': case U'\r': case U' ':
    case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

std::string_view trimUnicodeSpace(std::string_view s) {
  std::size_t begin = 0;
  while (begin < s.size()) {
    auto d = decodeOne(s, begin);
    if (!isUnicodeSpace(d.cp)) break;
    begin += d.length;
  }
  // lastKept marks the end of the last non-space code point, so trailing space is dropped without
  // stepping backward through multi-byte sequences.
  std::size_t end = begin, lastKept = begin;
  while (end < s.size()) {
    auto d = decodeOne(s, end);
    end += d.length;
    if (!isUnicodeSpace(d.cp)) lastKept = end;
  }
  return s.substr(begin, lastKept - begin);
}

void appendUTF8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    // Two bytes carry 11 bits: U+00E9 becomes C3 A9.
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

}  // namespace util
