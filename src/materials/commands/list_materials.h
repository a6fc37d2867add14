// v2_material_list_materials: every material and every discussion of the open document, as one
// list of summaries, the most recently changed first.
//
// The guards of material_session.h run with the `DocState` lock held only for them; the lock is
// released before anything is read. The records of the materials folder are summarised in the
// order the folder lists them, then every discussion record of the document is appended (its
// "live" member from the engines registered at that moment, taken under the registry's lock and
// never together with `DocState`; a poisoned registry shows every discussion not live), and the
// whole list is sorted newest first, stably, so that on equal "updatedAt" materials stay before
// discussions. Missing or damaged folders and records are simply missing from the list.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "base/json_reader.h"
#include "discussions/record/discussion_file.h"
#include "ipc/command_context.h"
#include "ipc/command_envelope.h"
#include "materials/material_summary.h"

namespace scrivlane::materials::commands {

struct ListMaterialsPayload {
  uint64_t session = 0;
};

// {"session"} or [session].
base::Result<ListMaterialsPayload> read_list_materials_payload(const base::Json& value);

// The list item of a discussion: kind "discussion"; "title" the preview (90) of the first user
// turn's text, or the anchor title when there is none or it is blank; "detail" the preview (200)
// of the summary, null when blank or absent; "mode" as stored, "live", the number of turns.
MaterialSummary discussion_summary(const discussions::record::DiscussionFile& discussion, bool live);

ipc::CommandAnswer<std::string> v2_material_list_materials(
    const ipc::CommandContext& context, const ipc::V2CommandEnvelope<ListMaterialsPayload>& envelope);

// The moments of a listing that a test or benchmark may observe: its start (before any guard),
// its guards passed with the `DocState` lock still held, and the lock released (before anything
// is read).
enum class ListStage { Entered, Guarded, Released };

// Runs `hook` (empty: nothing) at each of those moments of every listing; at `Guarded` it runs
// with `DocState` held, so it must not take that lock. Process-wide; a test that installs one
// removes it again.
void set_list_stage_hook_for_testing(std::function<void(ListStage)> hook);

}  // namespace scrivlane::materials::commands
