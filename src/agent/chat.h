#pragma once
// The chat between the technician and the person at the computer: lines are kept in memory for
// the current viewer session only, and a technician's line opens the panel when nobody is
// looking at it.
#include <chrono>
#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/clock.h"

namespace brevanta {

inline constexpr std::size_t maxChatText = 2000;    // characters of one line
inline constexpr std::size_t maxChatLines = 200;    // technician lines trim the history to this
// A panel that has not asked for the status for longer than this is not showing.
inline constexpr std::chrono::seconds panelQuiet{5};
inline constexpr const char* chatFromTechnician = "tecnico";
inline constexpr const char* chatFromLocalUser = "local";

struct ChatLine {
  std::string from;
  std::string text;
  std::chrono::system_clock::time_point time;
};

// Trims Unicode white space at both ends and keeps at most maxChatText characters.
std::string cleanChat(std::string_view text);

// The history as the panel reads it: a JSON array of {"from","text","time"}, or null when empty.
std::string chatJSON(const std::vector<ChatLine>& history);

class ChatLog {
 public:
  using OpenPanel = std::function<void(const std::string& url)>;

  // `embedded`: a parent application shows the chat, so the panel is never opened.
  ChatLog(util::Clock& clock, bool embedded) : clock_(clock), embedded_(embedded) {}

  // Opens the panel window when the technician writes and no panel is showing; set before use.
  void setOpenPanel(OpenPanel open) { openPanel_ = std::move(open); }
  // The panel's address, known once the listener is open.
  void setPanelURL(std::string url);
  std::string panelURL();
  // A panel asked for the status now.
  void panelPolled();
  util::Clock::time_point panelLastSeen();

  void fromTechnician(std::string_view text);
  // Records a line of the person at the computer; the cleaned line, or nothing when it was blank.
  std::optional<std::string> fromLocal(std::string_view text);
  std::vector<ChatLine> history();
  std::size_t size();
  // The session has ended: the history goes, storage and all.
  void clear();

 private:
  util::Clock& clock_;
  const bool embedded_;
  OpenPanel openPanel_ = [](const std::string&) {};
  std::mutex mu_;
  std::vector<ChatLine> lines_;
  util::Clock::time_point panelSeen_{};
  util::Clock::time_point panelOpened_{};
  std::string panelURL_;
};

}  // namespace brevanta
