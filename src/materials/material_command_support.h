// Small operations every material command shares: the anchor's title, the trimming of optional
// input texts, and the client check of work that runs away from the command's thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "client/bootstrap_client_registry.h"
#include "document/model.h"

namespace scrivlane::materials {

// A copy of the title of node `node_id` of `model`, or "the anchor node no longer exists".
base::Result<std::string> anchor_title_of(const document::Document& model, std::string_view node_id);

// A present text trimmed of White_Space at both ends; none when that leaves it empty (or it was
// absent).
std::optional<std::string> trim_optional_text(std::optional<std::string> text);

// True when `client_run` is no longer the current client of the web view `key`: asks
// operation_client_is_stale while holding the registry's outer (takeover) lock, poisoned or not,
// so that no retirement or takeover can interleave with the check. Releases it before returning.
bool client_is_stale_locked(client::BootstrapClientRegistry& registry, const client::ClientKey& key,
                            std::string_view client_run);

}  // namespace scrivlane::materials
