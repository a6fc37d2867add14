// The release check: whether a release newer than the running application exists, asked of the
// GitHub command-line client, or answered from the install task while one is installing or has
// installed. The check never changes the task's state.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "client/guarded_call.h"
#include "ipc/caller_scope.h"
#include "ipc/command_error.h"
#include "update/update_task_coordinator.h"

namespace scrivlane::update {

inline constexpr std::chrono::seconds kReleaseCheckLimit{15};

struct UpdateCheckReply {
  std::string current;  // the running version
  std::string latest;   // the release's tag without its leading "v"s, or the task's version
  bool newer = false;   // latest is newer than current by the version order
  std::string url;      // the release's "html_url"; empty when it has none or the task answered

  friend bool operator==(const UpdateCheckReply&, const UpdateCheckReply&) = default;
};

// {"current","latest","newer","url"}, compact, in this order.
std::string update_check_reply_json(const UpdateCheckReply& reply);

// check_latest_release, blocking (up to about 15 s in the client), for a call that passed
// client::GuardedCall::enter with the application resource:
//   1. the check gate, held to the end, and under it call.recheck() ("stale-client",
//      "invalid-resource");
//   2. the state copied under the state lock; Installing or Installed answer at once with the
//      task's version (url empty) and run nothing;
//   3. else run_gh "api" "repos/{repository}/releases/latest" with a 15 s limit; its error text
//      mapped by update_error_from_text;
//   4. the output read as one JSON value ("rv:update-parse {message at line L column C}"); a
//      string "tag_name" of an object required ("rv:update-no-tag"); every leading lower-case "v"
//      removed; "html_url" when it is a string.
// `running_version` is the application's version.
std::expected<UpdateCheckReply, ipc::V2CommandError> check_latest_release(const UpdateTaskCoordinator& coordinator,
                                                                          const client::GuardedCall& call,
                                                                          std::string_view running_version);

}  // namespace scrivlane::update
