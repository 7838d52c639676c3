#pragma once
// The one JSON record of the protocol: relay control messages, the payload of sealed kind-1
// frames and the panel's status answer.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace wire {

struct Message {
  std::string Type;
  std::string ID;
  std::string Code;
  std::string AccessKey;
  std::string Action;
  std::string Key;
  std::string Text;
  std::int64_t X = 0;
  std::int64_t Y = 0;
  std::int64_t Delta = 0;
  std::int64_t Width = 0;
  std::int64_t Height = 0;
  std::string Platform;
  bool Connected = false;
  bool Configured = false;
  std::string Relay;
  std::string Error;
  std::string Sid;
  std::string Pub;
  std::string Confirm;
  std::string Token;
  std::string Name;
  std::vector<std::string> Caps;
  std::int64_t Size = 0;
  bool Installed = false;
  bool CanInstall = false;
  bool Unattended = false;
  bool Trusted = false;
  std::vector<std::string> Fp;
  std::string Version;
  std::int64_t Monitors = 0;
  std::int64_t Monitor = 0;
  std::int64_t Remaining = 0;
  std::string URL;

  bool operator==(const Message&) const = default;
};

// One JSON object without white space, keys in field order, "type" always, zero values left out.
std::string Marshal(const Message& m);

// The message in `text`, or nothing when it is not one JSON object of the message's shape.
std::optional<Message> Unmarshal(std::string_view text);

}  // namespace wire
