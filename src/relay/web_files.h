#pragma once
// The technician's viewer page and its modules, embedded in the relay at build time from web/viewer.
#include <span>

#include "util/embedded_file.h"

namespace relay {

using util::EmbeddedFile;

// Every file that was under web/viewer when the relay was built.
std::span<const EmbeddedFile> viewerFiles();

}  // namespace relay
