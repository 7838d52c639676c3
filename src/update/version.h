#pragma once
// Comparing release versions: dotted decimal components, compared position by position.
#include <string_view>

namespace update {

// True when version a is newer than version b.
bool Newer(std::string_view a, std::string_view b);

// True when the manifest's version is newer than the running one and is not the refused one.
bool ShouldInstall(std::string_view manifestVersion, std::string_view running, std::string_view refused);

}  // namespace update
