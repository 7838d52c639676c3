#pragma once
// The few texts the system itself shows (approval box, installer notices, tray menu), in
// Portuguese, English and Spanish after the user's display language.
#include <string>
#include <string_view>

#include "platform/system_info.h"

namespace brevanta {

// "pt", "es" or "en", asked anew on every call.
std::string uiLang(platform::SystemInfo& sys = platform::systemInfo());

// The text of `key` in the user's language, the Portuguese text when that language has none,
// and empty for an unknown key.
std::string nativeText(std::string_view key, platform::SystemInfo& sys = platform::systemInfo());

}  // namespace brevanta
