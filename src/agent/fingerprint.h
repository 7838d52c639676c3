#pragma once
// The machine fingerprint sent with every registration: hashed hardware and installation
// identifiers, so the relay can recognise the computer without learning raw serial numbers.
#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "platform/system_info.h"

namespace brevanta {

inline constexpr std::size_t maxFingerprint = 12;

bool usableID(const std::string& normalised);
// "kind:" + 32 hex characters, or empty when the value is a placeholder.
std::string fpPart(const std::string& kind, const std::string& value);
std::map<std::string, std::string> parseSMBIOS(std::span<const std::uint8_t> d);
std::map<std::string, std::string> platformIDs(platform::SystemInfo& sys = platform::systemInfo());
std::vector<std::string> physicalMACs(platform::SystemInfo& sys = platform::systemInfo());
std::vector<std::string> machineFingerprint(platform::SystemInfo& sys = platform::systemInfo());

}  // namespace brevanta
