/*
 * Checks the byte helpers. Base64 uses the standard alphabet with = padding, and decoding accepts
 * only that form. constantTimeEqual needs the same length as well as the same bytes.
 */
#include "util/bytes.h"

#include <gtest/gtest.h>

namespace {

TEST(Base64, StandardAlphabetWithPadding) {
  EXPECT_EQ(util::encodeBase64(util::toBytes("")), "");
  EXPECT_EQ(util::encodeBase64(util::toBytes("f")), "Zg==");
  EXPECT_EQ(util::encodeBase64(util::toBytes("fo")), "Zm8=");
  EXPECT_EQ(util::encodeBase64(util::Bytes{0xfb, 0xff}), "+/8=");
  EXPECT_EQ(util::decodeBase64("+/8="), (util::Bytes{0xfb, 0xff}));
  // CR and LF between groups are skipped, while a space or a control byte makes decoding fail.
  EXPECT_EQ(util::decodeBase64("Zm9v\r\nYmFy"), util::toBytes("foobar"));
}

TEST(Base64, RejectsOtherForms) {
  // Rejected in turn: missing padding, short padding, the URL-safe alphabet, data after padding,
  // an inner space and a trailing control byte.
  for (const char* bad : {"Zg", "Zg=", "-_8=", "Zm8=Zm8=", "Zm 8=", "Zm8=\x01"}) EXPECT_FALSE(util::decodeBase64(bad)) << bad;
}

TEST(ConstantTimeEqual, NeedsEqualLengthAndBytes) {
  util::Bytes a{1, 2, 3};
  EXPECT_TRUE(util::constantTimeEqual(a, util::Bytes{1, 2, 3}));
  EXPECT_FALSE(util::constantTimeEqual(a, util::Bytes{1, 2, 4}));
  EXPECT_FALSE(util::constantTimeEqual(a, util::Bytes{1, 2}));
}

}  // namespace
