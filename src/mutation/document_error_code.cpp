/*
 * Translates an inner mutation error for the page by handing it to ipc::wire_error together with
 * one constant table of kept codes, renamed codes and a fallback.
 */
#include "mutation/document_error_code.h"

#include "ipc/wire_error.h"

namespace scrivlane::mutation {

namespace {

// The test spells this list out again, so a code removed here fails there, while an added one goes
// unnoticed until the test lists it too.
constexpr std::string_view kKept[] = {
    "write-failed",      "conflict-held",   "external-change",      "role-node-fixed",         "conflict-not-held",
    "unknown-node",      "root-fixed",      "root-no-siblings",     "root-title-is-file",      "too-deep",
    "already-top-level", "no-next-sibling", "into-own-subtree",     "already-first",           "already-last",
    "already-in-place",  "aside-boundary",  "already-in-graveyard", "purge-outside-graveyard", "nothing-to-undo",
    "nothing-to-redo",   "embed-cycle",     "verb-invariant",       "split-conflict"};

// In each pair the inner code comes first and the code the page sees second.
constexpr ipc::WireCodes::Renamed kRenamed[] = {{"stale-document", "stale-session"},
                                                {"transition-in-progress", "operation-capacity"}};

constexpr ipc::WireCodes kCodes{kKept, kRenamed, "invalid-target"};

}  // namespace

ipc::V2CommandError document_error_code(const base::Error& inner) { return ipc::wire_error(inner, kCodes); }

}  // namespace scrivlane::mutation
