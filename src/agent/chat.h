#pragma once
// The chat between the technician and the person at the computer: lines are kept in memory for
// the current viewer session only.
#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace brevanta {

inline constexpr std::size_t maxChatText = 2000;    // characters of one line
inline constexpr std::size_t maxChatLines = 200;    // technician lines trim the history to this
// A panel that has not asked for the status for longer than this is not showing.
inline constexpr std::chrono::seconds panelQuiet{5};
inline constexpr const char* chatFromTechnician = "tecnico";
inline constexpr const char* chatFromLocalUser = "local";

struct chatMsg {
  std::string From;
  std::string Text;
  std::chrono::system_clock::time_point Time;
};

// Trims Unicode white space at both ends and keeps at most maxChatText characters.
std::string cleanChat(std::string_view text);

// The history as the panel reads it: a JSON array of {"from","text","time"}, or null when empty.
std::string chatJSON(const std::vector<chatMsg>& history);

}  // namespace brevanta
