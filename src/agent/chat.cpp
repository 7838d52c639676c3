// The chat history of the current viewer session: technician lines from the sealed channel,
// local lines from the panel.
#include "agent/chat.h"

#include "agent/agent.h"
#include "util/json.h"
#include "util/rfc3339.h"
#include "util/utf8.h"

namespace brevanta {

std::string cleanChat(std::string_view text) {
  return std::string(util::firstCodePoints(util::trimUnicodeSpace(text), maxChatText));
}

std::string chatJSON(const std::vector<chatMsg>& history) {
  if (history.empty()) return "null";
  std::string out = "[";
  for (const chatMsg& line : history) {
    util::json::Writer w;
    w.beginObject();
    w.key("from");
    w.string(line.From);
    w.key("text");
    w.string(line.Text);
    w.key("time");
    w.string(util::formatRFC3339Local(line.Time));
    w.endObject();
    if (out.size() > 1) out += ",";
    out += w.text();
  }
  return out + "]";
}

void agent::chatFromTech(std::string_view text) {
  std::string line = cleanChat(text);
  if (line.empty()) return;
  util::Clock::time_point seen;
  std::string url;
  auto now = clock_.now();
  {
    std::lock_guard g(mu);
    chat.push_back(chatMsg{chatFromTechnician, std::move(line), now});
    if (chat.size() > maxChatLines) chat.erase(chat.begin(), chat.end() - maxChatLines);
    seen = panelSeen;
    url = panelURL;
  }
  // Nobody is looking at the panel: open it so the person sees the technician's line.
  if (now - seen > panelQuiet && !url.empty() && !settings_.embedded) openBrowser(url);
}

util::Error agent::chatFromLocal(std::string_view text) {
  std::string line = cleanChat(text);
  if (line.empty()) return {};
  {
    std::lock_guard g(mu);
    chat.push_back(chatMsg{chatFromLocalUser, line, clock_.now()});  // kept even if sending fails
  }
  wire::Message m;
  m.Type = "chat";
  m.Text = std::move(line);
  std::string json = wire::Marshal(m);
  return sendSealed(secure::KindJSON, std::span(reinterpret_cast<const std::uint8_t*>(json.data()), json.size()));
}

std::vector<chatMsg> agent::chatHistory() {
  std::lock_guard g(mu);
  return chat;
}

}  // namespace brevanta
