// `v2_document_mutation_save_asset`: an image pasted into a section's body, stored beside the
// document (materials/asset_save.h) and answered with {"path", "bytes"}.
//
// An async command: the envelope is read on the async runtime (a refused one is the shell's
// "invalid args" answer), then materials::save_asset runs there; `DocState` is not taken. A body
// that throws is answered "internal-panic" with "v2_document_mutation_save_asset: {text}", the
// poison mark of `DocState` cleared.
#pragma once

#include <string_view>

#include "ipc/command_table.h"

namespace scrivlane::mutation {

inline constexpr std::string_view kSaveAssetCommand = "v2_document_mutation_save_asset";

ipc::CommandHandler save_asset_handler();

}  // namespace scrivlane::mutation
