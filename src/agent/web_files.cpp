/*
 * Finds an embedded panel file by exact name with a linear scan.
 */
#include "agent/web_files.h"

namespace brevanta {

std::optional<std::string_view> panelFile(std::string_view name) {
  for (const EmbeddedFile& f : panelFiles())
    if (f.name == name) return f.data;
  return std::nullopt;
}

}  // namespace brevanta
