/*
 * Holds the chat lines of the current viewer and decides when a technician's line should open the
 * panel; also cleans lines and writes the history as JSON for the panel. All state sits behind one
 * mutex, and the panel opener is called only after it is released.
 */
#include "agent/chat.h"

#include <algorithm>

#include "platform/system_info.h"
#include "util/json.h"
#include "util/rfc3339.h"
#include "util/utf8.h"

namespace brevanta {

std::string cleanChat(std::string_view text) {
  // Trimming runs first, so leading spaces never use up the maxChatText limit.
  return std::string(util::firstCodePoints(util::trimUnicodeSpace(text), maxChatText));
}

std::string chatJSON(const std::vector<ChatLine>& history) {
  // An empty history is "null", not "[]".
  if (history.empty()) return "null";
  std::string out = "[";
  for (const ChatLine& line : history) {
    util::json::Writer w;
    w.beginObject();
    w.key("from");
    w.string(line.from);
    w.key("text");
    w.string(line.text);
    w.key("time");
    // Each time is written with the system's UTC offset at that moment.
    w.string(util::formatRFC3339Local(line.time, platform::systemInfo().utcOffset(line.time)));
    w.endObject();
    // A comma goes before every object but the first; after "[" alone the size is 1.
    if (out.size() > 1) out += ",";
    out += w.text();
  }
  return out + "]";
}

void ChatLog::setPanelURL(std::string url) {
  std::lock_guard g(mu_);
  panelURL_ = std::move(url);
}

std::string ChatLog::panelURL() {
  std::lock_guard g(mu_);
  return panelURL_;
}

void ChatLog::panelPolled() {
  auto now = clock_.now();
  std::lock_guard g(mu_);
  panelSeen_ = now;
}

util::Clock::time_point ChatLog::panelLastSeen() {
  std::lock_guard g(mu_);
  return panelSeen_;
}

void ChatLog::fromTechnician(std::string_view text) {
  std::string line = cleanChat(text);
  if (line.empty()) return;
  auto now = clock_.now();
  std::string url;
  {
    std::lock_guard g(mu_);
    lines_.push_back(ChatLine{chatFromTechnician, std::move(line), clock_.wallNow()});
    // With 201 lines the oldest one is erased and 200 stay.
    if (lines_.size() > maxChatLines) lines_.erase(lines_.begin(), lines_.end() - maxChatLines);
    // Nobody is looking at the panel: open it so the person sees the technician's line. A window
    // just opened has not asked yet, so it counts as seen: a burst of lines opens one window.
    if (now - std::max(panelSeen_, panelOpened_) <= panelQuiet || panelURL_.empty() || embedded_) return;
    panelOpened_ = now;
    url = panelURL_;
  }
  // Called outside the lock, since it starts a browser.
  openPanel_(url);
}

std::optional<std::string> ChatLog::fromLocal(std::string_view text) {
  std::string line = cleanChat(text);
  if (line.empty()) return std::nullopt;
  std::lock_guard g(mu_);
  lines_.push_back(ChatLine{chatFromLocalUser, line, clock_.wallNow()});  // kept even if sending fails
  return line;
}

std::vector<ChatLine> ChatLog::history() {
  std::lock_guard g(mu_);
  return lines_;
}

std::size_t ChatLog::size() {
  std::lock_guard g(mu_);
  return lines_.size();
}

void ChatLog::clear() {
  std::lock_guard g(mu_);
  // Swapping with an empty vector frees the storage, which clear() would keep.
  std::vector<ChatLine>().swap(lines_);
}

}  // namespace brevanta
