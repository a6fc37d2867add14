// The page's files embedded at build (the CMake setting SCRIVLANE_FRONTEND_DIR, by default the
// start page beside this file): each compressed with Brotli and placed in the program image by
// the assembler, with its MIME type.
#pragma once

#include "platform/shell/embedded_frontend.h"

namespace scrivlane::config {

// The table of the embedded files, keyed by path ("/index.html", "/assets/…"). Cheap: the bytes
// stay where the program image holds them.
platform::EmbeddedFrontend app_frontend();

}  // namespace scrivlane::config
