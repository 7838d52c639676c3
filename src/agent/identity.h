#pragma once
// The computer's identity: 12-digit ID, 8-digit password, owner secret and the unattended
// switch, kept in "identity.json".
#include <cstdint>
#include <span>
#include <string>

#include "platform/system_info.h"
#include "util/clock.h"
#include "util/error.h"

namespace brevanta {

struct Identity {
  std::string id;
  std::string password;
  std::string ownerSecret;
  bool unattended = false;

  bool operator==(const Identity&) const = default;
};

bool validIdentity(const Identity& i);

std::string identityPath(platform::SystemInfo& sys = platform::systemInfo());

// Loads the identity, creating or repairing it as needed; ends the process when the file exists
// but stays unreadable.
Identity loadIdentity(platform::SystemInfo& sys = platform::systemInfo(), util::Clock& clock = util::realClock());

util::Error saveIdentity(const Identity& i, platform::SystemInfo& sys = platform::systemInfo());

std::string randomDigits(int n);
// The decimal digits random bytes stand for: byte modulo 10, with bytes of 250 and above
// skipped so that every digit is equally likely.
std::string digitsFromBytes(std::span<const std::uint8_t> bytes);
std::string randomSecret();  // 48 lowercase hexadecimal characters

}  // namespace brevanta
