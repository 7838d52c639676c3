#pragma once
// The technician's viewer page and its modules, embedded in the relay at build time from web/viewer.
#include <span>
#include <string_view>

namespace relay {

struct EmbeddedFile {
  std::string_view name;  // path below web/viewer, with "/" between folders: "vendor/noble-curves/ed25519.js"
  std::string_view data;
};

// Every file that was under web/viewer when the relay was built.
std::span<const EmbeddedFile> viewerFiles();

}  // namespace relay
