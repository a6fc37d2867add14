// The settings family through the binary. These run in the keyring session (scripts/test runs
// them under scripts/keyring-session, with the "keyring" label): HOME and XDG_DATA_HOME point into
// a temporary folder of the test, and the keys go to the session's unlocked keyring.
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "e2e_app.h"

namespace scrivlane::e2e {
namespace {

class SettingsE2e : public ::testing::Test {
 protected:
  SettingsE2e() {
    std::string pattern = (std::filesystem::temp_directory_path() / "scrivlane-settings-e2e-XXXXXX").string();
    home_ = ::mkdtemp(pattern.data());
  }
  ~SettingsE2e() override { std::filesystem::remove_all(home_); }

  std::string data() const { return home_ + "/data"; }
  std::string app_folder() const { return data() + "/com.velto.scrivlane"; }

  // A started binary whose main web view holds an active client; answers its client run.
  std::string start(App& app) { return app.connect(); }
  json call(App& app, int id, const std::string& run, const std::string& cmd, json payload) {
    app.send(invoke(id, cmd, {{"envelope", {{"caller", app_caller(run)}, {"payload", std::move(payload)}}}}));
    return app.response(id);
  }
  std::vector<std::string> env() const { return {"HOME=" + home_, "XDG_DATA_HOME=" + data()}; }

  std::string home_;
};

TEST_F(SettingsE2e, ReadWriteKeysModesAndModels) {
  App app(env());
  const std::string run = start(app);

  json read = call(app, 2, run, "v2_settings_read", json::object());
  ASSERT_TRUE(read["ok"].get<bool>()) << read;
  EXPECT_EQ(read["value"]["agent"], "claude-code");
  EXPECT_EQ(read["value"]["claudeCode"]["chat"]["model"], "haiku");
  EXPECT_EQ(read["value"]["apiKeys"], (json{{"anthropic", false}, {"openai", false}}));
  // Start-up prepares the application folder; reading the settings writes nothing into it.
  EXPECT_TRUE(std::filesystem::is_directory(app_folder()));
  EXPECT_FALSE(std::filesystem::exists(app_folder() + "/agent-settings.json"));

  json written =
      call(app, 3, run, "v2_settings_write", {{"agent", "codex"}, {"codex", {{"chat", {{"model", " m "}}}}}});
  ASSERT_TRUE(written["ok"].get<bool>()) << written;
  EXPECT_EQ(written["value"]["codex"]["chat"]["model"], "m");
  EXPECT_EQ(call(app, 4, run, "v2_settings_read", json::array())["value"], written["value"]);
  EXPECT_TRUE(std::filesystem::exists(app_folder() + "/agent-settings.json"));

  json keyed = call(app, 5, run, "v2_settings_set_api_key", {{"provider", "anthropic"}, {"key", "sk-e2e"}});
  ASSERT_TRUE(keyed["ok"].get<bool>()) << keyed;
  EXPECT_EQ(keyed["value"]["apiKeys"], (json{{"anthropic", true}, {"openai", false}}));
  json cleared = call(app, 6, run, "v2_settings_set_api_key", {{"provider", "anthropic"}, {"key", " "}});
  EXPECT_EQ(cleared["value"]["apiKeys"], (json{{"anthropic", false}, {"openai", false}}));

  json modes = call(app, 7, run, "v2_settings_list_modes", {{"ensure", true}, {"lang", "en"}});
  ASSERT_TRUE(modes["ok"].get<bool>()) << modes;
  ASSERT_EQ(modes["value"]["modes"].size(), 1u);
  EXPECT_EQ(modes["value"]["modes"][0]["id"], "Devil's advocate");
  EXPECT_TRUE(std::filesystem::exists(app_folder() + "/modes/Devil's advocate.md"));

  json models = call(app, 8, run, "v2_settings_list_models", {{"agent", "claude-code"}});
  ASSERT_TRUE(models["ok"].get<bool>()) << models;
  std::vector<std::string> ids;
  for (const auto& m : models["value"]) ids.push_back(m["id"]);
  EXPECT_EQ(ids, (std::vector<std::string>{"haiku", "sonnet", "opus"}));
  EXPECT_EQ(models["value"][0]["efforts"], (json{"low", "medium", "high", "xhigh", "max"}));
  json no_key = call(app, 9, run, "v2_settings_list_models", {{"agent", "anthropic-api"}});
  EXPECT_EQ(no_key["error"], (json{{"code", "read-failed"}, {"detail", "no API key saved"}}));

  app.quit();
  while (app.next()) {
  }
  EXPECT_EQ(app.wait_status(), 0);
}

}  // namespace
}  // namespace scrivlane::e2e
