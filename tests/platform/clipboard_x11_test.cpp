// The X11 clipboard backend on a real X server, seen from a second X client: a connection of the
// test's own that converts and owns the CLIPBOARD selection like any other program would.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <optional>
#include <string>
#include <thread>

#include <fmt/core.h>

#include "support/turn.h"
#include "platform/clipboard.h"

// Last: it brings Xlib, whose macros clash with names in the headers above.
#include "support/x_other_client.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

using testing_support::DisplayTurn;
using testing_support::OtherClient;

// Our backend's read, run beside the other client, which answers it meanwhile.
std::optional<std::string> readServedBy(OtherClient& other) {
  auto read = std::async(std::launch::async, [] { return platform::clipboard().readText(); });
  other.serveWhile([&] { return read.wait_for(0s) == std::future_status::ready; });
  return read.get();
}

template <class Pred>
bool within(std::chrono::milliseconds limit, Pred pred) {
  for (auto end = Clock::now() + limit; Clock::now() < end; std::this_thread::sleep_for(5ms))
    if (pred()) return true;
  return pred();
}

class ClipboardX11 : public testing::Test {
 protected:
  void SetUp() override {
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display) GTEST_SKIP() << "needs an X server (DISPLAY)";
    turn_.emplace(display);
  }
  std::optional<DisplayTurn> turn_;
};

TEST_F(ClipboardX11, TextWeWriteIsPastedByAnotherClient) {
  OtherClient other;
  const std::string text = "Grüße ✓ 𝄞 from the agent";
  ASSERT_FALSE(platform::clipboard().writeText(text));
  EXPECT_EQ(other.paste(), text);
  EXPECT_EQ(platform::clipboard().readText(), text) << "our own text reads back without a round trip";
}

TEST_F(ClipboardX11, TextAnotherClientCopiedIsReadWithinTheLimit) {
  const std::string longest(platform::maxClipboardUnits, 'x');
  struct Case {
    const char* what;
    std::string copied;
    std::string read;
  } cases[] = {
      {"plain", "copied élsewhere", "copied élsewhere"},
      {"cut at NUL", std::string("before\0after", 12), "before"},
      {"at the limit", longest, longest},
      {"past the limit", longest + "yz", longest},
      // A character outside the BMP takes two UTF-16 units and does not fit the last one.
      {"pair at the edge", std::string(platform::maxClipboardUnits - 1, 'x') + "𝄞", longest.substr(1)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    OtherClient other;
    other.copy(c.copied);
    auto read = readServedBy(other);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->size(), c.read.size());
    EXPECT_TRUE(*read == c.read);
  }
}

TEST_F(ClipboardX11, NothingIsReadFromAnOwnerWithoutText) {
  OtherClient other;
  other.copy(std::nullopt);
  EXPECT_FALSE(readServedBy(other)) << "the owner refuses text";

  other.copy("never handed out");  // nobody serves it from here on
  auto started = Clock::now();
  EXPECT_FALSE(platform::clipboard().readText());
  EXPECT_LT(Clock::now() - started, 1500ms) << "an owner that does not answer is given up on";
}

TEST_F(ClipboardX11, SequenceMovesWithEveryOwnerChange) {
  platform::Clipboard& clip = platform::clipboard();
  OtherClient other;
  std::uint64_t before = clip.sequence();
  other.copy("theirs");
  EXPECT_TRUE(within(2s, [&] { return clip.sequence() > before; })) << "another client's copy";

  before = clip.sequence();
  ASSERT_FALSE(clip.writeText("ours"));
  EXPECT_GT(clip.sequence(), before) << "our own write has moved it by the time the write returns";

  before = clip.sequence();
  other.copy("theirs again");
  EXPECT_TRUE(within(2s, [&] { return clip.sequence() > before; })) << "a copy taking it back from us";
}

}  // namespace
