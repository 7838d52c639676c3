// The Windows clipboard through the backend; the X side of Wine's clipboard is tested from Linux
// (tests/wine).
#include <gtest/gtest.h>
#include <windows.h>

#include "platform/clipboard.h"

namespace {

// The empty string comes last on purpose: writing it must still move sequence() and read back as
// an empty string, not as nothing. Each write, whatever its text, must change the sequence.
TEST(WinClipboard, TextRoundTripsAndMovesTheSequence) {
  platform::Clipboard& clip = platform::clipboard();
  const std::string texts[] = {"plain", "acentuação € 😀 and \"quotes\"\r\nsecond line", ""};
  for (const std::string& text : texts) {
    std::uint64_t before = clip.sequence();
    ASSERT_FALSE(clip.writeText(text)) << text;
    EXPECT_NE(clip.sequence(), before) << text;
    EXPECT_EQ(clip.readText(), text);
  }
}

TEST(WinClipboard, TextEndsAtItsFirstNulAndBrokenUTF8IsReplaced) {
  platform::Clipboard& clip = platform::clipboard();
  // The 12-byte string has a NUL at index 6, so only "before" comes back.
  ASSERT_FALSE(clip.writeText(std::string("before\0after", 12)));
  EXPECT_EQ(clip.readText(), "before");
  // A lone 0xff byte is not UTF-8 and reads back as U+FFFD, the three bytes EF BF BD.
  ASSERT_FALSE(clip.writeText("a\xff" "b"));
  EXPECT_EQ(clip.readText(), "a\xef\xbf\xbd" "b");
}

TEST(WinClipboard, NoTextOnTheClipboardReadsAsNothing) {
  // The clipboard is emptied through Win32 directly, so readText() gives nullopt, which differs
  // from the empty string of the first test.
  ASSERT_TRUE(OpenClipboard(nullptr));
  EmptyClipboard();
  CloseClipboard();
  EXPECT_EQ(platform::clipboard().readText(), std::nullopt);
}

}  // namespace
