/*
 * Fills a command table with the discussion commands by running a list of small functions against
 * it, one per command. Each function pairs a command name with a payload type and a handler body,
 * and add_sync builds the table entry from the payload's deserialize and that body. Registration
 * goes in list order, stops at the first entry the table refuses and hands that error to the
 * caller.
 */
#include "discussions/commands/discussion_commands.h"

#include "discussions/commands/close_discussions.h"
#include "discussions/commands/delete_discussion.h"
#include "discussions/commands/distill_discussion.h"
#include "discussions/commands/get_discussion.h"
#include "discussions/commands/list_discussions.h"
#include "discussions/commands/reanchor_discussion.h"
#include "discussions/commands/resume_discussion.h"
#include "discussions/commands/send_turn.h"
#include "discussions/commands/spawn_discussion.h"
#include "discussions/commands/stop_turn.h"
#include "ipc/command_wrapper.h"

namespace scrivlane::discussions::commands {

namespace {

// Payload appears in no parameter, so each caller spells it out, while Body is deduced from the
// function passed.
template <class Payload, class Body>
base::Result<void> add_sync(ipc::CommandTable& table, std::string_view name, Body body) {
  return table.add(name, ipc::CommandRuns::Sync, ipc::serve_command(&Payload::deserialize, body));
}

}  // namespace

base::Result<void> register_discussion_commands(ipc::CommandTable& table) {
  // The unary plus turns each lambda into a plain function pointer. Every lambda has its own type,
  // so without it the braced list would have no common element type and would not compile.
  for (auto add : {
           +[](ipc::CommandTable& t) {
             return add_sync<SpawnDiscussionPayload>(t, kSpawnDiscussionCommand, v2_discussion_spawn_discussion);
           },
           +[](ipc::CommandTable& t) {
             return add_sync<ResumeDiscussionPayload>(t, kResumeDiscussionCommand, v2_discussion_resume_discussion);
           },
           +[](ipc::CommandTable& t) {
             return add_sync<ListDiscussionsPayload>(t, kListDiscussionsCommand, v2_discussion_list_discussions);
           },
           +[](ipc::CommandTable& t) {
             return add_sync<DiscussionPayload>(t, kGetDiscussionCommand, v2_discussion_get_discussion);
           },
           +[](ipc::CommandTable& t) {
             return add_sync<SendTurnPayload>(t, kSendTurnCommand, v2_discussion_send_turn);
           },
           +[](ipc::CommandTable& t) {
             return add_sync<DiscussionPayload>(t, kStopTurnCommand, v2_discussion_stop_turn);
           },
           +[](ipc::CommandTable& t) {
             return add_sync<DiscussionPayload>(t, kDistillDiscussionCommand, v2_discussion_distill_discussion);
           },
           +[](ipc::CommandTable& t) {
             return add_sync<DiscussionPayload>(t, kDiscardDiscussionCommand, v2_discussion_discard_discussion);
           },
           +[](ipc::CommandTable& t) {
             return add_sync<DiscussionPayload>(t, kCloseDiscussionCommand, v2_discussion_close_discussion);
           },
           +[](ipc::CommandTable& t) {
             // Close-all acts on a session and names no pane or discussion, so it shares the list
             // payload.
             return add_sync<ListDiscussionsPayload>(t, kCloseAllDiscussionsCommand,
                                                     v2_discussion_close_all_discussions);
           },
           +[](ipc::CommandTable& t) {
             return add_sync<DiscussionPayload>(t, kDeleteDiscussionCommand, v2_discussion_delete_discussion);
           },
           +[](ipc::CommandTable& t) {
             return add_sync<ReanchorDiscussionPayload>(t, kReanchorDiscussionCommand,
                                                        v2_discussion_reanchor_discussion);
           },
       }) {
    // Entries added before the refused one stay in the table; nothing here takes them out again.
    if (auto ok = add(table); !ok) return ok;
  }
  return {};
}

}  // namespace scrivlane::discussions::commands
