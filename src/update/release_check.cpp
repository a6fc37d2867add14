/*
 * Answers whether a newer release exists, either from the install task's state or by running the
 * GitHub client and reading the release record it prints. The check gate is held for the whole
 * check, while the state lock is held just long enough to copy the state. Client and record
 * failures both pass through update_error_from_text, so the caller receives command errors; a
 * failed recheck is returned as it is.
 */
#include "update/release_check.h"

#include <fmt/format.h>

#include "base/json_writer.h"
#include "base/record_json.h"
#include "base/version_order.h"
#include "update/gh_runner.h"
#include "update/update_error.h"

namespace scrivlane::update {

namespace {

// The release record's tag and page, or the error text of a record that cannot be read.
base::Result<UpdateCheckReply> read_release_record(std::string_view output, std::string_view running_version) {
  auto parsed = base::read_record_json(output, [](size_t, std::string_view) { return false; });
  if (!parsed) return base::fail_rv("update-parse", parsed.error().text());
  const base::Json& record = parsed->value;
  // Valid JSON of another kind, such as an array, counts as a record without a tag, not as a parse
  // error.
  if (!record.is_object()) return base::fail_rv("update-no-tag");
  auto tag = record.find("tag_name");
  if (tag == record.end() || !tag->is_string()) return base::fail_rv("update-no-tag");
  // A view into the parsed record, which must stay alive until the text is copied into the reply.
  // The loop turns "v0.18.0" into "0.18.0" and "vv1.0" into "1.0"; a capital "V" stays.
  std::string_view latest = tag->get_ref<const std::string&>();
  while (latest.starts_with('v')) latest.remove_prefix(1);
  UpdateCheckReply reply{std::string(running_version), std::string(latest), false, {}};
  reply.newer = base::version_is_newer(reply.latest, reply.current);
  // The page is optional: a missing or non-string value leaves the url empty and the check still
  // succeeds.
  if (auto url = record.find("html_url"); url != record.end() && url->is_string()) {
    reply.url = url->get<std::string>();
  }
  return reply;
}

}  // namespace

std::string update_check_reply_json(const UpdateCheckReply& reply) {
  base::JsonWriter w;
  w.begin_object();
  w.key("current").string(reply.current);
  w.key("latest").string(reply.latest);
  w.key("newer").boolean(reply.newer);
  w.key("url").string(reply.url);
  w.end_object();
  return w.take();
}

std::expected<UpdateCheckReply, ipc::V2CommandError> check_latest_release(const UpdateTaskCoordinator& coordinator,
                                                                          const client::GuardedCall& call,
                                                                          std::string_view running_version) {
  // Runs before the gate is taken, so a hook that blocks here does not hold up other checks.
  if (coordinator.services().before_check_gate) coordinator.services().before_check_gate();
  const auto& record = coordinator.record();
  auto gate = record->check_gate.lock();
  // Repeated under the gate because the wait for it can last as long as another check, and the
  // caller may have become stale meanwhile.
  if (auto again = call.recheck(); !again) return std::unexpected(std::move(again.error()));

  // The lock is a temporary that ends with this statement; holding it longer would block the
  // task's progress reports while the client runs.
  const UpdateTaskState state = record->state_lock.lock()->state;
  if (state.kind == UpdateTaskState::Kind::Installing || state.kind == UpdateTaskState::Kind::Installed) {
    return UpdateCheckReply{
        std::string(running_version), state.version, base::version_is_newer(state.version, running_version), {}};
  }

  const UpdateServices& services = coordinator.services();
  auto output = run_gh("api", fmt::format("repos/{}/releases/latest", services.repository()), kReleaseCheckLimit,
                       services.candidates());
  if (!output) return std::unexpected(update_error_from_text(output.error()));
  auto reply = read_release_record(*output, running_version);
  if (!reply) return std::unexpected(update_error_from_text(reply.error()));
  // The move is explicit because the result's error type differs from that of the local `reply`.
  return std::move(*reply);
}

}  // namespace scrivlane::update
