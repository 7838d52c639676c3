// The clipboard loop of one viewer: local changes go to the viewer as sealed "clipboard" messages,
// the viewer's texts are written into the local clipboard.
#include "agent/clipboard.h"

#include <algorithm>

#include "agent/agent.h"
#include "util/bytes.h"
#include "util/utf8.h"

namespace brevanta {

void agent::attachClipboard(platform::Clipboard& clip) { clipboard_ = &clip; }

void agent::clipboardLoop(std::stop_token link, std::uint64_t gen, std::shared_ptr<util::Chan<std::string>> in) {
  // What the clipboard holds at approval stays local; only later changes are sent.
  std::uint64_t last = clipboard_->sequence();
  auto nextTick = std::chrono::steady_clock::now() + clipboardTick;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(nextTick - std::chrono::steady_clock::now());
    if (auto text = in->receive(util::realClock(), std::max(left, std::chrono::milliseconds{0}), link)) {
      // Our own write moves the sequence number too; recording it keeps the text from echoing back.
      if (!clipboard_->writeText(*text)) last = clipboard_->sequence();
      continue;
    }
    if (link.stop_requested()) return;
    auto now = std::chrono::steady_clock::now();
    if (now < nextTick) continue;
    nextTick = std::max(nextTick + clipboardTick, now);  // a late tick does not bring a burst of others
    {
      std::lock_guard g(mu);
      if (peer.gen != gen || !viewer) return;
    }
    std::uint64_t seq = clipboard_->sequence();
    if (seq == last) continue;
    // Recorded whatever the outcome: an empty, unreadable or over-long clipboard waits for the next change.
    last = seq;
    auto text = clipboard_->readText();
    if (!text || text->empty() || util::decodeUTF8(*text).size() > maxClipboard) continue;
    wire::Message m;
    m.Type = "clipboard";
    m.Text = *text;
    sendSealed(secure::KindJSON, util::toBytes(wire::Marshal(m)));  // a lost message is not resent
  }
}

}  // namespace brevanta
