/*
 * Drives the settings commands by name through a simulated client and compares whole replies,
 * stored keys and the bytes on disk. A fixture registers the commands, shares one SettingsState
 * with them and points the app folder into the test world's directory, so a test can look at the
 * lock, the catalogue's record, the key store and the file after a call. Failures come from scoped
 * file fault plans, a failing key store, a replaced folder resolver and a hook that runs while a
 * command waits for the lock. The closing test swaps the recording catalogue for the one the
 * engines build.
 */
#include "settings/commands/settings_commands.h"

#include <cerrno>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "client/guarded_call.h"
#include "client/testing/command_world.h"
#include "engines/model_catalogue.h"
#include "platform/app_folder.h"
#include "platform/durable_file.h"
#include "platform/fault_plan.h"
#include "platform/testing/memory_secret_store.h"
#include "settings/agent_settings.h"
#include "settings/api_keys.h"
#include "settings/commands/list_models.h"
#include "settings/commands/list_modes.h"
#include "settings/commands/settings_frame.h"
#include "settings/settings_state.h"

namespace scrivlane::settings::commands {
namespace {

using nlohmann::json;
using platform::FileOp;

// A catalogue that records what it was asked and answers one model, or throws.
class RecordingCatalogue final : public ModelCatalogue {
 public:
  std::expected<std::vector<ProviderModel>, ipc::V2CommandError> list_provider_models(
      AgentKind kind, std::string_view base_url) override {
    // Recorded before the throw, so a failed listing still shows up as asked. The view is copied
    // because the record outlives the call.
    asked.emplace_back(kind, std::string(base_url));
    if (throws) throw std::runtime_error("catalogue broke");
    // ListModels expects these four values back as id, label, efforts and defaultEffort.
    return std::vector<ProviderModel>{{"m", "M", {"low"}, "low"}};
  }
  std::vector<std::pair<AgentKind, std::string>> asked;
  bool throws = false;
};

// Binary mode keeps the bytes as given, which the tests with invalid UTF-8 need. The stream is
// closed before it is checked, so a failure in the last flush is reported too.
base::Result<void> write_text(const std::string& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
  out.close();
  if (!out) return base::fail("cannot write " + path);
  return {};
}

class SettingsCommandsTest : public ::testing::Test {
 protected:
  // The state handed to the shell is the fixture's own shared pointer, which lets a test see
  // whether a command left its lock poisoned. The resolver captures a copy of the path and so does
  // not depend on the fixture's lifetime.
  SettingsCommandsTest() {
    world.add(register_settings_commands);
    world.shell.states().manage(state);
    previous_resolver_ = platform::set_app_folder_resolver_for_testing(
        [folder = app_folder] { return base::Result<std::string>(folder); });
  }
  // The resolver outlives a single test, so the one found at construction is put back. Tests that
  // install another resolver midway drop the returned one and rely on this.
  ~SettingsCommandsTest() override { platform::set_app_folder_resolver_for_testing(std::move(previous_resolver_)); }

  client::testing::CapturedAnswer call(std::string_view command, const json& payload) {
    return world.call(command, world.app_caller(), payload);
  }
  std::string settings_file() const { return app_folder + "/agent-settings.json"; }
  static json error(std::string_view code, std::string_view detail) { return json{{"code", code}, {"detail", detail}}; }
  // An unreadable payload is answered with this plain string, whereas a refusal by the command
  // itself is an object with a code.
  static std::string invalid_args(std::string_view command, std::string_view reason) {
    return fmt::format("invalid args `envelope` for command `{}`: {}", command, reason);
  }
  // The member writer emits no braces, so they are added before parsing. The result is compared as
  // json, which ignores member order; the order is checked on the raw text in
  // ReadAnswersDefaultsInOrderAndCreatesNothing.
  json defaults_view(bool anthropic = false, bool openai = false) {
    AgentSettings defaults;
    json view = json::parse("{" + [&] {
      std::string members;
      append_agent_settings_members(members, defaults);
      return members;
    }() + "}");
    view["apiKeys"] = {{"anthropic", anthropic}, {"openai", openai}};
    return view;
  }

  // Declaration order matters here: the state is built from the catalogue, and the folder path
  // from the world's directory. The folder itself is not created, so tests can check which
  // commands create it.
  client::testing::CommandWorld world;
  platform::testing::ScopedMemorySecretStore keys;
  std::shared_ptr<RecordingCatalogue> catalogue = std::make_shared<RecordingCatalogue>();
  std::shared_ptr<SettingsState> state = std::make_shared<SettingsState>(catalogue);
  std::string app_folder = world.dir / "data/com.velto.scrivlane";

 private:
  std::function<base::Result<std::string>()> previous_resolver_;
};

// Each case breaks one guard, and the calls run while the array is being built. The whole value is
// compared, so a refusal that gained a detail would fail here as well.
TEST_F(SettingsCommandsTest, FrameGuardsInOrder) {
  const json document_caller = world.session_caller();
  struct Case {
    const char* name;
    client::testing::CapturedAnswer answer;
    json expected;
  } cases[] = {
      {"other web view",
       world.call(kSettingsRead, world.app_caller(), json::object(), "side"),
       {{"code", "stale-client"}}},
      {"pure caller", world.call(kSettingsRead, json{{"kind", "pure"}}, json::object()), {{"code", "stale-client"}}},
      {"old client run",
       world.call(kSettingsRead, client::testing::ui_caller("run-x", {{"kind", "app"}}), json::object()),
       {{"code", "stale-client"}}},
      {"document resource", world.call(kSettingsRead, document_caller, json::object()), {{"code", "invalid-resource"}}},
      {"modes, document resource",
       world.call(kSettingsListModes, document_caller, json::object()),
       {{"code", "invalid-resource"}}},
      {"models, pure caller",
       world.call(kSettingsListModels, json{{"kind", "pure"}}, json{{"agent", "codex"}}),
       {{"code", "stale-client"}}},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(c.answer.answered) << c.name;
    EXPECT_FALSE(c.answer.ok) << c.name;
    EXPECT_EQ(c.answer.value, c.expected) << c.name;
  }
  // Neither refused listing may get as far as the catalogue.
  EXPECT_TRUE(catalogue->asked.empty());
}

TEST_F(SettingsCommandsTest, ClientRetiredWhileWaitingForTheLockIsStale) {
  // The client run is retired after the first checks, before the lock.
  auto previous = client::set_guarded_call_wait_hook_for_testing([this] { world.page_load(); });
  // The caller is still current when the command enters, so GuardedCall::enter passes and only the
  // recheck under the lock can refuse it.
  auto answer = call(kSettingsRead, json::object());
  client::set_guarded_call_wait_hook_for_testing(std::move(previous));
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.value, (json{{"code", "stale-client"}}));
  // The refusal is a return and not an exception, so the lock is released without the poisoned
  // mark.
  EXPECT_FALSE(state->mutex().is_poisoned());
}

// The first bad field decides the message. In the payload with key 5 and provider x both are
// wrong, and the key is the one reported, because json keeps its members sorted by name and so key
// comes before provider.
TEST_F(SettingsCommandsTest, PayloadReaders) {
  struct Case {
    std::string_view command;
    json payload;
    std::string reason;
  } cases[] = {
      {kSettingsRead, {{"x", 1}}, "unknown field `x`, there are no fields"},
      {kSettingsRead, json::array({1}), "invalid length 1, expected fewer elements in array"},
      {kSettingsRead, nullptr, "invalid type: unit value, expected struct ReadSettings"},
      {kSettingsSetApiKey,
       {{"provider", "Anthropic"}, {"key", "k"}},
       "unknown variant `Anthropic`, expected `anthropic` or `openai`"},
      {kSettingsSetApiKey, {{"provider", "anthropic"}, {"key", 5}}, "invalid type: integer `5`, expected a string"},
      {kSettingsSetApiKey, {{"key", 5}, {"provider", "x"}}, "invalid type: integer `5`, expected a string"},
      {kSettingsSetApiKey, json::array({"openai"}), "invalid length 1, expected struct SetApiKey with 2 elements"},
      {kSettingsSetApiKey, {{"provider", "openai"}}, "missing field `key`"},
      {kSettingsListModels, json::array(), "invalid length 0, expected struct ListModels with 2 elements"},
      {kSettingsListModels,
       {{"agent", "codex"}, {"model", "x"}},
       "unknown field `model`, expected `agent` or `baseUrl`"},
      {kSettingsListModels, {{"agent", "codex"}, {"baseUrl", nullptr}}, "invalid type: unit value, expected a string"},
      {kSettingsListModes, {{"ensure", "yes"}}, "invalid type: string \"yes\", expected a boolean"},
      {kSettingsWrite,
       {{"agent", "codex"}, {"theme", 1}},
       "unknown field `theme`, expected one of `agent`, `claudeCode`, `codex`, `anthropic`, `openai`"},
  };
  for (const auto& c : cases) {
    auto answer = call(c.command, c.payload);
    EXPECT_FALSE(answer.ok) << c.payload;
    EXPECT_EQ(answer.value, invalid_args(c.command, c.reason)) << c.payload;
  }
  // With no fields to fill, an empty array is as good as an empty object.
  EXPECT_TRUE(call(kSettingsRead, json::array()).ok);
  // The array form may stop after the agent, and the base URL then is the empty string. An array
  // without even the agent is refused above.
  auto codex_only = call(kSettingsListModels, json::array({"codex"}));
  EXPECT_TRUE(codex_only.ok);
  // One entry also shows that the refused listings in the table never reached the catalogue.
  ASSERT_EQ(catalogue->asked.size(), 1u);
  EXPECT_EQ(catalogue->asked[0], (std::pair<AgentKind, std::string>{AgentKind::Codex, ""}));
}

TEST_F(SettingsCommandsTest, ReadAnswersDefaultsInOrderAndCreatesNothing) {
  auto answer = call(kSettingsRead, json::object());
  ASSERT_TRUE(answer.ok) << answer.value;
  EXPECT_EQ(answer.value, defaults_view());
  // Looks at the parent of the app folder, so a folder created on the way to it would be noticed
  // too.
  EXPECT_FALSE(platform::stat_path(world.dir / "data").has_value());
  std::string members;
  append_agent_settings_members(members, AgentSettings{});
  // Calls the work directly, outside the frame, to get the raw text: comparing parsed json could
  // not show a change of member order.
  EXPECT_EQ(*read_settings(), "{" + members + R"(,"apiKeys":{"anthropic":false,"openai":false}})");
  // Position 1 is just after the opening brace, so the agent must come first and claudeCode
  // straight after it.
  EXPECT_EQ(read_settings()->find(R"("agent":"claude-code","claudeCode":{"chat":{"model":"haiku","effort":""})"), 1u);

  keys->put(std::string(kKeychainService), "openai", "");  // an empty stored key counts as present
  EXPECT_EQ(call(kSettingsRead, json::object()).value, defaults_view(false, true));
}

TEST_F(SettingsCommandsTest, WriteStoresTheNormalisedRecordAndCreatesTheFolder) {
  // The padding and the capitals are there to be normalised: the model is only trimmed, while the
  // effort is trimmed and put in lower case, so " HIGH" becomes "high".
  json payload = {{"agent", "codex"}, {"codex", {{"chat", {{"model", "  gpt-x  "}, {"effort", " HIGH"}}}}}};
  auto answer = call(kSettingsWrite, payload);
  ASSERT_TRUE(answer.ok) << answer.value;
  EXPECT_EQ(answer.value["codex"]["chat"], (json{{"model", "gpt-x"}, {"effort", "high"}}));
  json record = answer.value;  // apiKeys aside, the reply is the record
  record.erase("apiKeys");
  auto settings = read_agent_settings(record);
  ASSERT_TRUE(settings.has_value());
  // The expected bytes are built from the reply and not from the payload, which ties the file to
  // the normalised form the caller was told about.
  EXPECT_EQ(*platform::read_file(settings_file()), write_agent_settings_pretty(*settings));
  EXPECT_EQ(call(kSettingsRead, json::object()).value, answer.value);

  // Refused by validation: the file stays byte for byte.
  const std::string before = *platform::read_file(settings_file());
  // The message starts with the provider here because the payload can hold several base URLs. The
  // model listing refuses the same URL without that prefix.
  auto refused = call(kSettingsWrite, {{"agent", "anthropic-api"}, {"anthropic", {{"baseUrl", "http://example.com"}}}});
  EXPECT_EQ(refused.value,
            error("invalid-payload", "Anthropic API: base URL must be https://, or http:// to this machine"));
  EXPECT_EQ(*platform::read_file(settings_file()), before);
}

TEST_F(SettingsCommandsTest, WriteFailuresThroughTheDurableFileSeam) {
  // Puts a valid file in place first, so that the failing writes below have old content to
  // preserve.
  ASSERT_TRUE(call(kSettingsWrite, {{"agent", "claude-code"}}).ok);
  const std::string before = *platform::read_file(settings_file());
  const json next = {{"agent", "codex"}};
  struct Case {
    FileOp op;
    std::string path_part;
  } steps[] = {
      {FileOp::Open, ".tmp~"},
      {FileOp::Write, ".tmp~"},
      {FileOp::Fsync, ".tmp~"},
      {FileOp::Rename, ".tmp~"},
  };
  // All four faults strike the staging file no later than the rename, so the old settings must
  // survive byte for byte. EIO is error 5, which gives the "os error 5" in the text. The plan ends
  // with each round, leaving one fault at a time.
  for (const auto& step : steps) {
    platform::ScopedFaultPlan plan;
    plan.fail(step.op, step.path_part, EIO);
    auto answer = call(kSettingsWrite, next);
    EXPECT_EQ(answer.value, error("write-failed", "Input/output error (os error 5)"))
        << platform::file_op_name(step.op);
    EXPECT_EQ(*platform::read_file(settings_file()), before) << platform::file_op_name(step.op);
  }
  // Four failed writes have gone before, so a single entry shows that each removed its staging
  // file.
  auto left = platform::list_folder(app_folder);
  EXPECT_EQ(*left, std::vector<std::string>{"agent-settings.json"});  // no staging file left behind

  {
    platform::ScopedFaultPlan plan;
    // The folder flush follows the rename, so this is the one failing step that answers an error
    // with the new settings already in place. The comparison below the block checks that.
    plan.fail(FileOp::FsyncDir, "", EIO);
    auto answer = call(kSettingsWrite, next);
    EXPECT_EQ(answer.value, error("write-failed",
                                  "Settings are visible but durability could not be confirmed: Input/output error (os "
                                  "error 5)"));
  }
  // The payload named only the agent, so the other members are expected at their defaults.
  AgentSettings codex;
  codex.agent = AgentKind::Codex;
  EXPECT_EQ(*platform::read_file(settings_file()), write_agent_settings_pretty(codex));

  {
    platform::ScopedFaultPlan plan;
    plan.fail(FileOp::Mkdir, "", EACCES);
    // Moves the app folder to a path whose parent does not exist either, which forces the write to
    // create folders and so to meet the Mkdir fault.
    platform::set_app_folder_resolver_for_testing(
        [dir = world.dir / "other/app"] { return base::Result<std::string>(dir); });
    auto answer = call(kSettingsWrite, next);
    EXPECT_EQ(answer.value["code"], "write-failed");
    EXPECT_FALSE(platform::stat_path(world.dir / "other").has_value());
  }
}

TEST_F(SettingsCommandsTest, SetApiKey) {
  const std::string service(kKeychainService);
  auto set = [&](std::string_view provider, std::string key) {
    return call(kSettingsSetApiKey, {{"provider", provider}, {"key", std::move(key)}});
  };
  // The blanks around the key are trimmed before it is checked and stored, so "  sk-1  " is kept
  // as "sk-1".
  auto stored = set("anthropic", "  sk-1  ");
  ASSERT_TRUE(stored.ok) << stored.value;
  EXPECT_EQ(stored.value["apiKeys"], (json{{"anthropic", true}, {"openai", false}}));
  EXPECT_EQ(keys->get(service, "anthropic"), "sk-1");
  // The limit is inclusive: 512 bytes are stored and 513 are refused.
  EXPECT_TRUE(set("openai", std::string(512, 'k')).ok);
  EXPECT_EQ(set("openai", std::string(513, 'k')).value, error("invalid-payload", "invalid API key"));
  // Inside a key these are refused: a space, a tab, the no-break space, the ideographic space and
  // the DEL control character. The last literal is split because b is a hex digit and would
  // otherwise be read as part of the \x7F escape.
  for (const char* inner : {"a b", "a\tb", "a\u00A0b", "a\u3000b",
                            "a\x7F"
                            "b"}) {
    EXPECT_EQ(set("anthropic", inner).value, error("invalid-payload", "invalid API key")) << inner;
  }
  // A refused key leaves the stored one alone, for both providers.
  EXPECT_EQ(keys->get(service, "anthropic"), "sk-1");
  EXPECT_EQ(keys->get(service, "openai"), std::string(512, 'k'));

  // Unicode white space is trimmed as well, so this key ends up blank and deletes the item.
  auto cleared = set("anthropic", " \u3000\t ");
  ASSERT_TRUE(cleared.ok);
  EXPECT_EQ(cleared.value["apiKeys"], (json{{"anthropic", false}, {"openai", true}}));
  EXPECT_TRUE(set("anthropic", "").ok);                               // nothing stored is fine
  EXPECT_FALSE(platform::stat_path(world.dir / "data").has_value());  // the file is never written

  keys->fail_writes(platform::SecretStatus::failed(3, "the keyring is locked"));
  EXPECT_EQ(set("openai", "x").value, error("write-failed", "the keyring is locked"));
  // A blank key takes the delete path, which must report a failing store just as storing does.
  EXPECT_EQ(set("openai", "").value, error("write-failed", "the keyring is locked"));
  // Without a message from the store the detail falls back to the number, here "error code 7".
  keys->fail_writes(platform::SecretStatus::failed(7, ""));
  EXPECT_EQ(set("openai", "x").value, error("write-failed", "error code 7"));
  keys->fail_writes(std::nullopt);

  // An invalid settings file: the key changes, then the reply is "read-failed".
  ASSERT_TRUE(platform::create_folders(app_folder).has_value());
  ASSERT_TRUE(write_text(settings_file(), "{}").has_value());
  // The store is changed before the file is read for the reply, so a "read-failed" answer does not
  // mean that the old key is still there.
  EXPECT_EQ(set("anthropic", "sk-2").value, error("read-failed", "missing field `agent`"));
  EXPECT_EQ(keys->get(service, "anthropic"), "sk-2");
}

TEST_F(SettingsCommandsTest, KeyReadFailuresFailEveryReply) {
  keys->put(std::string(kKeychainService), "openai", "\xFF\xFE");
  EXPECT_EQ(call(kSettingsRead, json::object()).value, error("read-failed", "stored key is not UTF-8"));
  // The reply carries the apiKeys flags, and building it reads the stored keys after the file has
  // been written. An unreadable key therefore fails the answer but not the write.
  EXPECT_EQ(call(kSettingsWrite, {{"agent", "codex"}}).value, error("read-failed", "stored key is not UTF-8"));
  EXPECT_TRUE(platform::stat_path(settings_file()).has_value());  // the write itself went through
  // Setting a key does not need the old one to be readable, so a damaged item can be replaced
  // through the command.
  EXPECT_EQ(call(kSettingsSetApiKey, {{"provider", "openai"}, {"key", "fixed"}}).value["apiKeys"],
            (json{{"anthropic", false}, {"openai", true}}));
  keys->fail_reads(platform::SecretStatus::failed(1, "no session bus"));
  EXPECT_EQ(call(kSettingsRead, json::object()).value, error("read-failed", "no session bus"));
}

TEST_F(SettingsCommandsTest, NoHomeFolder) {
  // The same resolver failure is reported as "write-failed" by the write and as "read-failed" by
  // the others.
  platform::set_app_folder_resolver_for_testing([] { return base::Result<std::string>(base::fail("unknown path")); });
  EXPECT_EQ(call(kSettingsRead, json::object()).value, error("read-failed", "unknown path"));
  EXPECT_EQ(call(kSettingsSetApiKey, {{"provider", "openai"}, {"key", "k"}}).value,
            error("read-failed", "unknown path"));
  EXPECT_EQ(call(kSettingsWrite, {{"agent", "codex"}}).value, error("write-failed", "unknown path"));
  EXPECT_EQ(call(kSettingsListModes, json::object()).value, error("read-failed", "unknown path"));
}

TEST_F(SettingsCommandsTest, ThrowUnderTheLockPoisonsEverySettingsCommand) {
  {
    // The plan ends with this block, so the calls further down meet no fault and only the poisoned
    // lock can explain their answers.
    platform::ScopedFaultPlan plan;
    platform::FaultRule rule;
    rule.op = FileOp::Write;
    rule.path_part = ".tmp~";
    // Throws from inside the staged write, while the frame still holds the lock. Unwinding then
    // destroys the held guard, and that sets the poisoned mark.
    rule.on_fire = [] { throw std::runtime_error("disk exploded"); };
    plan.add(std::move(rule));
    try {
      (void)call(kSettingsWrite, {{"agent", "codex"}});
      ADD_FAILURE() << "the body did not throw";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "disk exploded");  // the invoke boundary answers it as a panic
    }
  }
  EXPECT_TRUE(state->mutex().is_poisoned());
  const json panic = {{"code", "internal-panic"}};
  EXPECT_EQ(call(kSettingsRead, json::object()).value, panic);
  EXPECT_EQ(call(kSettingsWrite, {{"agent", "codex"}}).value, panic);
  EXPECT_EQ(call(kSettingsSetApiKey, {{"provider", "openai"}, {"key", "k"}}).value, panic);
  EXPECT_EQ(call(kSettingsListModes, json::object()).value, panic);
  EXPECT_EQ(call(kSettingsListModels, {{"agent", "claude-code"}}).value, panic);
  // The panic answer comes before the body: the catalogue was not asked and the key "k" was not
  // stored.
  EXPECT_TRUE(catalogue->asked.empty());
  EXPECT_FALSE(keys->get(std::string(kKeychainService), "openai").has_value());
}

TEST_F(SettingsCommandsTest, ListModels) {
  auto answer =
      call(kSettingsListModels, {{"agent", "openai-compatible"}, {"baseUrl", " http://localhost:11434/v1/ "}});
  ASSERT_TRUE(answer.ok) << answer.value;
  // The recorder's single model, checked under the names the settings page receives.
  EXPECT_EQ(answer.value, json::parse(R"([{"id":"m","label":"M","efforts":["low"],"defaultEffort":"low"}])"));
  ASSERT_EQ(catalogue->asked.size(), 1u);
  // The URL is normalised before it is passed on: the blanks around it and the trailing slash are
  // gone.
  EXPECT_EQ(catalogue->asked[0],
            (std::pair<AgentKind, std::string>{AgentKind::OpenaiCompatible, "http://localhost:11434/v1"}));

  auto refused = call(kSettingsListModels, {{"agent", "anthropic-api"}, {"baseUrl", "http://example.com"}});
  EXPECT_EQ(refused.value, error("invalid-payload", "base URL must be https://, or http:// to this machine"));
  // Still one entry, so the refused URL never reached the catalogue.
  EXPECT_EQ(catalogue->asked.size(), 1u);
  // The recording catalogue reads no key, so zero reads shows that the command does not read one
  // by itself.
  EXPECT_EQ(keys->reads(), 0);

  // A throwing catalogue: the panic answer, with the open document's poisoned mark cleared.
  catalogue->throws = true;
  try {  // a guard released while an exception unwinds marks the lock poisoned
    auto slot = world.doc_state->lock();
    throw std::runtime_error("poison");
  } catch (const std::runtime_error&) {
  }
  ASSERT_TRUE(world.doc_state->is_poisoned());
  auto panic = call(kSettingsListModels, {{"agent", "claude-code"}});
  // Unlike the panic answer for a poisoned lock, this one has a detail, made of the command's name
  // and the exception's text.
  EXPECT_EQ(panic.value, error("internal-panic", "v2_settings_list_models: catalogue broke"));
  EXPECT_FALSE(world.doc_state->is_poisoned());
  // The catalogue throws outside the settings lock, so one failed listing does not block the other
  // settings commands.
  EXPECT_FALSE(state->mutex().is_poisoned());
}

TEST_F(SettingsCommandsTest, ListModelsStaleBeforeTheBlockingPart) {
  // The run is retired before the command starts, not while it waits, so the listing must be
  // refused without asking the catalogue.
  world.page_load();
  auto answer = call(kSettingsListModels, {{"agent", "claude-code"}});
  EXPECT_EQ(answer.value, (json{{"code", "stale-client"}}));
  EXPECT_TRUE(catalogue->asked.empty());
}

class ListModesTest : public SettingsCommandsTest {
 protected:
  std::string modes() const { return app_folder + "/modes"; }
  // Uses EXPECT because ASSERT would need a function returning void. After a refusal the test
  // therefore goes on with the error value in place of the listing.
  json list(json payload) {
    auto answer = call(kSettingsListModes, std::move(payload));
    EXPECT_TRUE(answer.ok) << answer.value;
    return answer.value;
  }
};

TEST_F(ListModesTest, MissingFolderAndTheSamples) {
  // Without ensure a missing folder is an empty listing and not an error, and it stays missing.
  EXPECT_EQ(list(json::object()), (json{{"folder", modes()}, {"modes", json::array()}, {"problems", json::array()}}));
  EXPECT_FALSE(platform::stat_path(modes()).has_value());

  json en = list({{"ensure", true}, {"lang", "en"}});
  // The mode's id is the file name without ".md", so the apostrophe and the space appear in both
  // the path and the id.
  const std::string en_path = modes() + "/Devil's advocate.md";
  EXPECT_EQ(
      en["modes"],
      json::parse(fmt::format(
          R"([{{"id":"Devil's advocate","path":{},"description":"Argue the other side and find the strongest objection","web":false,"slot":"research"}}])",
          json(en_path).dump())));
  // Pins the sample's length in bytes, so an accidental edit of the text is noticed.
  EXPECT_EQ(platform::read_file(en_path)->size(), 538u);
  EXPECT_EQ(*platform::read_file(en_path), sample_mode_content("en"));

  // An existing folder, even emptied, gets nothing written.
  ASSERT_TRUE(platform::unlink_path(en_path).has_value());
  EXPECT_EQ(list({{"ensure", true}, {"lang", "en"}})["modes"], json::array());
  EXPECT_EQ(*platform::list_folder(modes()), std::vector<std::string>{});

  // Only the exact tag "en" was given the English sample. A regional tag such as "en-US" gets the
  // Chinese one, as does an empty tag.
  for (const char* lang : {"zh", "en-US", ""}) {
    // The folder has to be missing again before each round, since a sample is written only when
    // the folder is created. The unlink at the end of the round empties it for the next removal.
    ASSERT_TRUE(platform::remove_folder(modes()).has_value());
    json zh = list({{"ensure", true}, {"lang", lang}});
    ASSERT_EQ(zh["modes"].size(), 1u) << lang;
    EXPECT_EQ(zh["modes"][0]["id"], "反方") << lang;
    EXPECT_EQ(zh["modes"][0]["description"], "站在对立面，找出这一节论点最强的反驳");
    EXPECT_EQ(platform::read_file(modes() + "/反方.md")->size(), 529u);
    ASSERT_TRUE(platform::unlink_path(modes() + "/反方.md").has_value());
  }
}

TEST_F(ListModesTest, EntriesProblemsAndOrder) {
  ASSERT_TRUE(platform::create_folders(modes()).has_value());
  auto put = [&](const std::string& name, std::string_view text) {
    ASSERT_TRUE(write_text(modes() + "/" + name, text).has_value());
  };
  // Written before a.md to show that the listing sorts by name, and with "web: yes" to show that
  // yes counts as true.
  put("b.md", "---\nslot: chat\nweb: yes\ndescription: B\n---\nBe b.");
  put("a.md", "Be a.");
  put("notes.txt", "ignored");
  put(".hidden.md", "skipped");
  put("x:y.md", "Be x.");
  put("open.md", "---\nweb: true\nno end");
  put("latin1.md", "caf\xE9");
  put("bad\xFF.md", "Be bad.");
  put(".md", "no stem");
  // A folder whose name ends in .md is not skipped; reading it fails, and it is listed as a
  // problem.
  ASSERT_TRUE(platform::create_folder(modes() + "/dir.md").has_value());

  json reply = list(json::object());
  std::vector<std::string> ids;
  for (const auto& m : reply["modes"]) ids.push_back(m["id"]);
  EXPECT_EQ(ids, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(reply["modes"][1],
            (json{{"id", "b"}, {"path", modes() + "/b.md"}, {"description", "B"}, {"web", true}, {"slot", "chat"}}));
  // Of the ten entries two are modes and five are problems. The other three, notes.txt, .hidden.md
  // and .md, are left out without a word.
  ASSERT_EQ(reply["problems"].size(), 5u) << reply["problems"];
  // The byte FF cannot stand in a json string, so the reported name has the replacement character
  // U+FFFD in its place, the bytes EF BF BD. The problems come sorted by file name as well.
  EXPECT_EQ(reply["problems"][0], (json{{"file", "bad\xEF\xBF\xBD.md"}, {"error", "the file name is not UTF-8"}}));
  EXPECT_EQ(reply["problems"][1]["file"], "dir.md");
  EXPECT_EQ(reply["problems"][1]["error"], "Is a directory (os error 21)");
  EXPECT_EQ(reply["problems"][2], (json{{"file", "latin1.md"}, {"error", "the file is not UTF-8 text"}}));
  EXPECT_EQ(reply["problems"][3], (json{{"file", "open.md"}, {"error", "the frontmatter has no closing ---"}}));
  EXPECT_EQ(reply["problems"][4], (json{{"file", "x:y.md"}, {"error", "the file name cannot name a mode"}}));
}

}  // namespace
}  // namespace scrivlane::settings::commands

namespace scrivlane::settings::commands {
namespace {

// The listing on the catalogue the application installs.
TEST(ListModelsOnTheEnginesCatalogueTest, BaseUrlRefusedBeforeAnyKeyRead) {
  client::testing::CommandWorld world;
  world.add(register_settings_commands);
  world.shell.states().manage(std::make_shared<SettingsState>(engines::make_model_catalogue()));
  platform::testing::ScopedMemorySecretStore keys;
  auto call = [&](json payload) { return world.call(kSettingsListModels, world.app_caller(), std::move(payload)); };

  // Plain http to another host stays refused when the port is spelled out.
  auto refused = call({{"agent", "anthropic-api"}, {"baseUrl", "http://example.com:80/v1"}});
  EXPECT_EQ(refused.value,
            (json{{"code", "invalid-payload"}, {"detail", "base URL must be https://, or http:// to this machine"}}));
  // Zero reads shows that the URL is checked before the key is fetched.
  EXPECT_EQ(keys->reads(), 0);
  // Without a base URL the check passes, and the single key read finds nothing stored.
  EXPECT_EQ(call({{"agent", "anthropic-api"}}).value, (json{{"code", "read-failed"}, {"detail", "no API key saved"}}));
  EXPECT_EQ(keys->reads(), 1);
  auto claude = call({{"agent", "claude-code"}});
  ASSERT_TRUE(claude.ok);
  // This agent's three models are listed without a key, so the read count below stays at 1.
  EXPECT_EQ(claude.value.size(), 3u);
  EXPECT_EQ(keys->reads(), 1);
}

}  // namespace
}  // namespace scrivlane::settings::commands
