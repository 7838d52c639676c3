#include "agent/clipboard.h"

#include <algorithm>

#include "util/utf8.h"

namespace brevanta {

void ClipboardSync::fromViewer(std::string text) {
  if (util::codePointCount(text) <= maxClipboard) incoming_.offer(std::move(text));
}

void ClipboardSync::run(std::stop_token stop) {
  std::uint64_t last = atStart_;
  auto nextTick = std::chrono::steady_clock::now() + clipboardTick;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(nextTick - std::chrono::steady_clock::now());
    if (auto text = incoming_.receive(util::realClock(), std::max(left, std::chrono::milliseconds{0}), stop)) {
      // Our own write moves the sequence number too; recording it keeps the text from echoing back.
      if (!clipboard_.writeText(*text)) last = clipboard_.sequence();
      continue;
    }
    if (stop.stop_requested()) return;
    auto now = std::chrono::steady_clock::now();
    if (now < nextTick) continue;
    nextTick = std::max(nextTick + clipboardTick, now);  // a late tick does not bring a burst of others
    std::uint64_t seq = clipboard_.sequence();
    if (seq == last) continue;
    // Recorded whatever the outcome: an empty, unreadable or over-long clipboard waits for the next change.
    last = seq;
    auto text = clipboard_.readText();
    if (!text || text->empty() || util::codePointCount(*text) > maxClipboard) continue;
    wire::Message m;
    m.Type = "clipboard";
    m.Text = *text;
    sender_.sendMessage(m);  // a lost message is not resent
  }
}

}  // namespace brevanta
