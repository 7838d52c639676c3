/*
 * Checks two helpers. decodeUTF8 turns bytes into code points and puts replacementChar for each
 * byte of a malformed sequence. trimUnicodeSpace strips Unicode white space from both ends of
 * UTF-8 text, leaving the inside and any undecodable byte as they were.
 */
#include "util/utf8.h"

#include <gtest/gtest.h>

namespace {

TEST(DecodeUTF8, WellFormedAndMalformedBytes) {
  constexpr char32_t bad = util::replacementChar;
  struct Case {
    const char* name;
    std::string_view in;
    std::vector<char32_t> out;
  };
  // Each byte of a bad sequence gets its own replacement. So a four-byte value above U+10FFFF
  // gives four, and a sequence cut short before an x gives two and then the x.
  const Case cases[] = {
      {"ASCII", "aZ", {U'a', U'Z'}},
      {"two, three and four bytes", "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80", {0xE9, 0x20AC, 0x1F600}},
      {"a stray continuation byte", "a\x80z", {U'a', bad, U'z'}},
      {"overlong slash", "\xc0\xaf", {bad, bad}},
      {"overlong three-byte form", "\xe0\x80\xaf", {bad, bad, bad}},
      {"a surrogate", "\xed\xa0\x80", {bad, bad, bad}},
      {"above U+10FFFF", "\xf4\x90\x80\x80", {bad, bad, bad, bad}},
      {"cut short at the end", "\xe2\x82", {bad, bad}},
      {"cut short before ASCII", "\xe2\x82x", {bad, bad, U'x'}},
      {"highest code point", "\xf4\x8f\xbf\xbf", {0x10FFFF}},
  };
  for (const Case& c : cases) EXPECT_EQ(util::decodeUTF8(c.in), c.out) << c.name;
}

}  // namespace

namespace {

TEST(TrimUnicodeSpace, RemovesEveryKindOfWhiteSpaceAtTheEndsOnly) {
  struct Case {
    std::string_view in, out;
  };
  // The trimmed set covers the ASCII controls \t through \r and space, no-break space, ideographic
  // space, hair space and the line separator. It leaves out the zero-width space.
  const Case cases[] = {
      {"  hi  ", "hi"},
      {"\t\n\v\f\r x \r\n", "x"},
      {"\xc2\xa0\xe3\x80\x80wide\xe2\x80\x8a\xe2\x80\xa8", "wide"},  // NBSP, ideographic space, hair space, LS
      {"a  b\nc", "a  b\nc"},                                       // inner space stays
      {"\xe2\x80\x8bzero", "\xe2\x80\x8bzero"},                     // U+200B is not white space
      {"   ", ""},
      {" \x80 ", "\x80"},  // a stray byte is kept as it was
  };
  for (const Case& c : cases) EXPECT_EQ(util::trimUnicodeSpace(c.in), c.out) << c.in;
}

}  // namespace
