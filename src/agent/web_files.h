#pragma once
// The panel's page and its assets, embedded in the program at build time from web/panel.
#include <optional>
#include <span>
#include <string_view>

#include "util/embedded_file.h"

namespace brevanta {

using util::EmbeddedFile;

// Every file that was under web/panel when the program was built.
std::span<const EmbeddedFile> panelFiles();

// The contents of one of them; nothing when the build had no such file.
std::optional<std::string_view> panelFile(std::string_view name);

}  // namespace brevanta
