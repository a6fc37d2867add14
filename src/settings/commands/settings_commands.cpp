/*
 * Serves the settings commands: reading and writing the agent settings, storing or removing an API
 * key, and the registration of these and the two listing commands. The v2 functions only wrap the
 * plain ones in run_settings_frame, so the plain ones take no lock themselves and expect to run
 * inside the frame. Reading, writing and key changes all reply with the same settings view, so the
 * page can refresh from any of them.
 */
#include "settings/commands/settings_commands.h"

#include <tuple>

#include <fmt/format.h>

#include "base/path.h"
#include "base/utf.h"
#include "files/staged_write.h"
#include "ipc/command_wrapper.h"
#include "platform/durable_file.h"
#include "settings/agent_settings_file.h"
#include "settings/api_keys.h"
#include "settings/commands/list_models.h"
#include "settings/commands/list_modes.h"
#include "settings/commands/settings_frame.h"
#include "settings/settings_validation.h"
#include "settings/settings_view.h"

namespace scrivlane::settings::commands {

namespace {

// In bytes, applied after trimming; a key of exactly 512 bytes passes.
constexpr size_t kMaxApiKeyBytes = 512;

std::unexpected<ipc::V2CommandError> write_failed(std::string detail) {
  return std::unexpected(ipc::V2CommandError::with_detail("write-failed", std::move(detail)));
}

std::expected<std::string, ipc::V2CommandError> view_reply(AgentSettings settings) {
  auto view = build_settings_view(std::move(settings));
  if (!view) return std::unexpected(std::move(view.error()));
  return settings_view_to_json(*view);
}

// Refuses control characters, DEL and white space anywhere: in "ab cd" the space at byte 2 passes
// the control ranges and fails the white space test. An empty key would pass, so the caller
// handles that case first.
bool is_acceptable_key(std::string_view key) {
  if (key.size() > kMaxApiKeyBytes) return false;
  for (size_t pos = 0; pos < key.size();) {
    size_t len = 0;
    const char32_t cp = base::decode_utf8(key, pos, len);
    if (cp <= 0x1F || (cp >= 0x7F && cp <= 0x9F) || base::is_unicode_white_space(cp)) return false;
    // The step is the length decode_utf8 reports, so characters of several bytes are judged whole.
    pos += len;
  }
  return true;
}

}  // namespace

std::expected<std::string, ipc::V2CommandError> read_settings() {
  auto path = agent_settings_path("read-failed");
  if (!path) return std::unexpected(std::move(path.error()));
  auto settings = load_agent_settings(*path);
  if (!settings) return std::unexpected(std::move(settings.error()));
  return view_reply(std::move(*settings));
}

// The payload is validated before anything is created, so refused settings leave the disk
// untouched. What is written and shown is the normalised record, not the payload.
std::expected<std::string, ipc::V2CommandError> write_settings(const AgentSettings& payload) {
  auto path = agent_settings_path("write-failed");
  if (!path) return std::unexpected(std::move(path.error()));
  auto valid = validate_agent_settings(payload);
  if (!valid) return std::unexpected(std::move(valid.error()));
  // The folder may not exist before the first save; a path without a parent part needs none.
  if (auto parent = base::path_parent(*path); parent && !parent->empty()) {
    if (auto made = platform::create_folders(*parent); !made) return write_failed(made.error().text());
  }
  const std::string bytes = write_agent_settings_pretty(*valid);
  files::StagedWriteOutcome outcome = files::run_staged_write(*path, bytes);
  switch (outcome.kind) {
    case files::StagedWriteOutcome::Kind::Committed:
      break;
    // The new file is already in place, yet the reply is an error, because it might not survive a
    // crash. The page must not conclude from "write-failed" that the old settings still stand.
    case files::StagedWriteOutcome::Kind::CommittedWithFolderWarning:
      return write_failed(fmt::format("Settings are visible but durability could not be confirmed: {}",
                                      outcome.folder_error ? outcome.folder_error->text() : std::string()));
    case files::StagedWriteOutcome::Kind::Failed:
      return write_failed(outcome.failure ? outcome.failure->error.text() : std::string());
  }
  // Built from the record just written, without loading the file again.
  return view_reply(std::move(*valid));
}

std::expected<std::string, ipc::V2CommandError> set_api_key(const SetApiKey& payload) {
  // Trimming comes first, so a key of only spaces counts as empty and removes the stored one.
  const std::string_view key = base::trim_white_space(payload.key);
  const std::string_view account = api_key_account(payload.provider);
  if (key.empty()) {
    platform::SecretStatus status = delete_api_key(account);
    // NoItem passes: clearing a key that was never stored succeeds.
    if (status.kind == platform::SecretStatus::Kind::Failed) return std::unexpected(keychain_write_error(status));
  } else {
    if (!is_acceptable_key(key)) {
      return std::unexpected(ipc::V2CommandError::with_detail("invalid-payload", "invalid API key"));
    }
    platform::SecretStatus status = store_api_key(account, key);
    if (status.kind != platform::SecretStatus::Kind::Ok) return std::unexpected(keychain_write_error(status));
  }
  // The key is already changed by now, so a "read-failed" from here concerns the settings file and
  // does not undo it.
  return read_settings();
}

ipc::CommandAnswer<std::string> v2_settings_read(const ipc::CommandContext& context,
                                                 const ipc::V2CommandEnvelope<ReadSettings>& envelope) {
  return run_settings_frame(context, envelope.caller, [] { return read_settings(); });
}

ipc::CommandAnswer<std::string> v2_settings_write(const ipc::CommandContext& context,
                                                  const ipc::V2CommandEnvelope<AgentSettings>& envelope) {
  return run_settings_frame(context, envelope.caller, [&] { return write_settings(envelope.payload); });
}

ipc::CommandAnswer<std::string> v2_settings_set_api_key(const ipc::CommandContext& context,
                                                        const ipc::V2CommandEnvelope<SetApiKey>& envelope) {
  return run_settings_frame(context, envelope.caller, [&] { return set_api_key(envelope.payload); });
}

base::Result<void> register_settings_commands(ipc::CommandTable& table) {
  using ipc::CommandRuns;
  using ipc::serve_command;
  // Each row pairs a payload reader with the function that takes its result. Writing uses
  // read_agent_settings, the reader that loading uses for the current layout, so page and file
  // follow the same shape rules. Only the model list is Async, as it queries a provider.
  const std::tuple<std::string_view, CommandRuns, ipc::CommandHandler> commands[] = {
      {kSettingsRead, CommandRuns::Sync, serve_command(read_read_settings, v2_settings_read)},
      {kSettingsWrite, CommandRuns::Sync, serve_command(read_agent_settings, v2_settings_write)},
      {kSettingsSetApiKey, CommandRuns::Sync, serve_command(read_set_api_key, v2_settings_set_api_key)},
      {kSettingsListModels, CommandRuns::Async, list_models_handler()},
      {kSettingsListModes, CommandRuns::Sync, list_modes_handler()},
  };
  for (const auto& [name, runs, handler] : commands) {
    // Stops at the first refused name; the rows before it stay in the table.
    if (auto ok = table.add(name, runs, handler); !ok) return ok;
  }
  return {};
}

}  // namespace scrivlane::settings::commands
