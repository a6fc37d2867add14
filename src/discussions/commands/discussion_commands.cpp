#include "discussions/commands/discussion_commands.h"

#include "discussions/commands/get_discussion.h"
#include "discussions/commands/list_discussions.h"
#include "ipc/command_wrapper.h"

namespace scrivlane::discussions::commands {

base::Result<void> register_discussion_commands(ipc::CommandTable& table) {
  if (auto ok = table.add(kListDiscussionsCommand, ipc::CommandRuns::Sync,
                          ipc::serve_command(&ListDiscussionsPayload::deserialize, v2_discussion_list_discussions));
      !ok) {
    return ok;
  }
  return table.add(kGetDiscussionCommand, ipc::CommandRuns::Sync,
                   ipc::serve_command(&DiscussionPayload::deserialize, v2_discussion_get_discussion));
}

}  // namespace scrivlane::discussions::commands
