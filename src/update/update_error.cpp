/*
 * Turns an update failure into a command error by giving the shared wire mapping this family's
 * list of codes and its fallback.
 */
#include "update/update_error.h"

#include <string_view>

#include "ipc/wire_error.h"

namespace scrivlane::update {

namespace {

// A code missing here reaches the page as "update-install", so a new update code has to be added
// to this list.
constexpr std::string_view kKept[] = {
    "update-none",     "update-parse",     "update-no-tag",     "update-builder",
    "update-manifest", "update-gh-failed", "update-gh-missing", "update-install",
};

constexpr ipc::WireCodes kCodes{kKept, {}, "update-install"};

}  // namespace

ipc::V2CommandError update_error_from_text(const base::Error& inner) { return ipc::wire_error(inner, kCodes); }

}  // namespace scrivlane::update
