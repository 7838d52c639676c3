#pragma once
// The command line: single- or double-dash flags, string values after "=" or as the next word.
#include <optional>
#include <string>
#include <vector>

namespace brevanta {

struct Flags {
  std::string relay;
  std::string listen = "127.0.0.1:47823";
  bool noBrowser = false;
  bool install = false;
  bool uninstall = false;
  std::string from;
  bool service = false;
  bool session = false;
  bool updateWatchdog = false;
  bool embedded = false;
};

// Where the local panel listens: an IP address ("localhost" and an empty host are 127.0.0.1) and
// a port.
struct ListenAddress {
  std::string host;
  unsigned short port = 0;
};
// "host:port" or "[v6]:port" with a port from 0 to 65535; nothing for anything else.
std::optional<ListenAddress> parseListenAddress(const std::string& address);

// The flags, or nothing when the command line is malformed, a -listen value included (the caller
// prints `flagHelp()`).
std::optional<Flags> parseFlags(const std::vector<std::string>& args);
std::string flagHelp(const std::string& program);

}  // namespace brevanta
