/*
 * Checks util::isLetter against letters of many scripts and cases. These include letters with no
 * case, title case, modifier letters and code points beyond the Basic Multilingual Plane. It also
 * checks nearby non-letters: digits, letter-like numerals, combining marks, symbols, private use,
 * unassigned and the last code point.
 */
#include "util/unicode_classes.h"

#include <gtest/gtest.h>

namespace {

TEST(UnicodeClasses, LettersAreEveryScriptAndCaseWithoutDigitsMarksOrSymbols) {
  struct Case {
    char32_t c;
    bool letter;
    const char* what;
  };
  // Several cases sit at the edges of letter runs, so an off-by-one range fails. @ and [ lie just
  // outside A to Z, × lies inside the Latin-1 letters, and U+3134A and U+3134B lie on either side
  // of the end of an ideograph block.
  const Case cases[] = {
      {U'A', true, "Latin capital"},
      {U'z', true, "Latin small"},
      {U'Ç', true, "Latin with cedilla"},
      {U'ß', true, "sharp s, which has no capital of its own"},
      {U'Ω', true, "Greek"},
      {U'Ж', true, "Cyrillic"},
      {U'א', true, "Hebrew, no case (Lo)"},
      {U'中', true, "CJK ideograph"},
      {U'가', true, "Hangul syllable"},
      {U'ǅ', true, "title case (Lt)"},
      {U'ʰ', true, "modifier letter (Lm)"},
      {U'ª', true, "feminine ordinal (Lo)"},
      {U'µ', true, "micro sign (Ll)"},
      {U'𝐀', true, "mathematical bold capital, beyond the BMP"},
      {U'\U0003134A', true, "last CJK ideograph of Unicode 14"},
      {U'1', false, "ASCII digit"},
      {U'١', false, "Arabic-Indic digit"},
      {U'Ⅰ', false, "Roman numeral (Nl)"},
      {U'\u0301', false, "combining acute accent (Mn)"},
      {U' ', false, "space"},
      {U'@', false, "just before A"},
      {U'[', false, "just after Z"},
      {U'×', false, "multiplication sign, inside the Latin-1 letters"},
      {U'˂', false, "modifier symbol right after a modifier letter run"},
      {U'€', false, "currency symbol"},
      {U'😀', false, "emoji"},
      {U'\uE000', false, "private use"},
      {U'\U0003134B', false, "unassigned"},
      {U'\U0010FFFF', false, "last code point"},
  };
  for (const Case& c : cases) EXPECT_EQ(util::isLetter(c.c), c.letter) << c.what;
}

}  // namespace
