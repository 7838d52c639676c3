#pragma once
// Names and places of the files the viewer sends.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/system_info.h"
#include "util/error.h"

namespace brevanta {

inline constexpr std::int64_t maxFileSize = 4294967296;  // 4 GiB, accepted exactly
// Refuses a file above the limit in either direction.
inline constexpr const char* textTooLarge = "Arquivo grande demais (limite de 4 GB).";
// Names uniquePath tries before it gives up on a folder crowded with copies of one name.
inline constexpr int maxNameCandidates = 10000;

// A base name that cannot leave the folder, name a device or carry unsafe characters.
std::string safeFileName(std::string_view name);
// A full path in `dir` for `name` that neither exists nor has a ".part" beside it; nothing when
// the first maxNameCandidates names are all taken.
std::optional<std::string> uniquePath(const std::string& dir, const std::string& name);

// The folder received files go to unless the agent is told otherwise: "Downloads/Brevanta Remote"
// in the user's home folder.
util::Result<std::string> defaultReceiveDir(platform::SystemInfo& sys);

}  // namespace brevanta
