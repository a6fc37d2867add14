// The API keys against a real Secret Service. Run by scripts/test inside scripts/keyring-session
// (a private session bus with an unlocked gnome-keyring-daemon on a throw-away HOME) as the ctest
// entry labelled "keyring", which sets SCRIVLANE_KEYRING_TESTS; anywhere else they skip, so that
// a plain run of settings_test never touches the keys of the desktop it runs on.
#include <libsecret/secret.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "platform/secret_store.h"
#include "settings/api_keys.h"
#include "settings/settings_view.h"

namespace scrivlane::settings {
namespace {

bool keyring_run() { return std::getenv("SCRIVLANE_KEYRING_TESTS") != nullptr; }

// Items as another program would store them: the same two attributes under a schema of its own.
const SecretSchema* foreign_schema() {
  static const SecretSchema schema = {
      .name = "org.example.other-program",
      .flags = SECRET_SCHEMA_NONE,
      .attributes = {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                     {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
                     {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
  };
  return &schema;
}

// Every item with our service and `account`, whoever stored it.
size_t item_count(const char* account) {
  static const SecretSchema any = {
      .name = "any",
      .flags = SECRET_SCHEMA_DONT_MATCH_NAME,
      .attributes = {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                     {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
                     {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
  };
  GError* error = nullptr;
  GList* items = secret_password_search_sync(&any, SECRET_SEARCH_ALL, nullptr, &error, "service",
                                             std::string(kKeychainService).c_str(), "account", account, nullptr);
  EXPECT_EQ(error, nullptr) << (error ? error->message : "");
  if (error != nullptr) g_error_free(error);
  const size_t n = g_list_length(items);
  g_list_free_full(items, g_object_unref);
  return n;
}

class KeyringTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!keyring_run()) GTEST_SKIP() << "run by ctest -L keyring inside scripts/keyring-session";
    ASSERT_NE(std::getenv("DBUS_SESSION_BUS_ADDRESS"), nullptr) << "run under scripts/keyring-session";
    (void)delete_api_key("anthropic");
    (void)delete_api_key("openai");
  }
  void TearDown() override {
    if (!keyring_run()) return;  // a skipped test still runs its TearDown
    (void)delete_api_key("anthropic");
    (void)delete_api_key("openai");
  }
};

TEST_F(KeyringTest, StoreReplaceReadDelete) {
  EXPECT_EQ(*read_api_key(ApiKeyProvider::Anthropic), std::nullopt);
  ASSERT_EQ(store_api_key("anthropic", "sk-one"), platform::SecretStatus::ok());
  ASSERT_EQ(store_api_key("anthropic", "sk-two"), platform::SecretStatus::ok());
  EXPECT_EQ(item_count("anthropic"), 1u);
  EXPECT_EQ(*read_api_key(ApiKeyProvider::Anthropic), "sk-two");

  ASSERT_EQ(store_api_key("openai", ""), platform::SecretStatus::ok());
  auto view = build_settings_view(AgentSettings{});
  ASSERT_TRUE(view.has_value());
  EXPECT_TRUE(view->anthropic_key);
  EXPECT_TRUE(view->openai_key);  // an empty stored key is a key

  EXPECT_EQ(delete_api_key("anthropic"), platform::SecretStatus::ok());
  EXPECT_EQ(delete_api_key("anthropic").kind, platform::SecretStatus::Kind::NoItem);
  EXPECT_EQ(*read_api_key(ApiKeyProvider::Anthropic), std::nullopt);
  EXPECT_EQ(*read_api_key(ApiKeyProvider::Openai), "");  // the other provider is untouched
}

TEST_F(KeyringTest, ForeignItemOfInvalidUtf8FailsRepliesUntilReplaced) {
  GError* error = nullptr;
  const char bad[] = {'\xFF', '\xFE', 'k'};
  SecretValue* value = secret_value_new(bad, sizeof bad, "application/octet-stream");
  ASSERT_TRUE(secret_password_store_binary_sync(foreign_schema(), SECRET_COLLECTION_DEFAULT, "other", value, nullptr,
                                                &error, "service", std::string(kKeychainService).c_str(), "account",
                                                "openai", nullptr))
      << (error ? error->message : "");
  secret_value_unref(value);

  auto view = build_settings_view(AgentSettings{});
  ASSERT_FALSE(view.has_value());
  EXPECT_EQ(view.error().code, "read-failed");
  EXPECT_EQ(view.error().detail, "stored key is not UTF-8");

  ASSERT_EQ(store_api_key("openai", "sk-fixed"), platform::SecretStatus::ok());
  EXPECT_EQ(item_count("openai"), 1u);  // the foreign item itself was replaced
  auto fixed = build_settings_view(AgentSettings{});
  ASSERT_TRUE(fixed.has_value());
  EXPECT_TRUE(fixed->openai_key);
  EXPECT_FALSE(fixed->anthropic_key);
}

// Without a session bus (a process of its own, whose connection is not yet made): reads fail
// with the bus's text, stores and deletes fail, and nothing lands in the home folder.
TEST(KeyringWithoutBusTest, EveryOperationFails) {
  if (!keyring_run()) GTEST_SKIP() << "run by ctest -L keyring inside scripts/keyring-session";
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        const std::string home = std::filesystem::temp_directory_path() / "scrivlane-no-bus-home";
        std::filesystem::remove_all(home);
        std::filesystem::create_directories(home);
        ::setenv("HOME", home.c_str(), 1);
        ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus", 1);
        ::unsetenv("DISPLAY");
        auto read = read_api_key(ApiKeyProvider::Anthropic);
        const bool read_failed = !read && read.error().code == "read-failed" && !read.error().detail->empty();
        const platform::SecretStatus stored = store_api_key("anthropic", "k");
        const bool write_failed = stored.kind == platform::SecretStatus::Kind::Failed &&
                                  keychain_write_error(stored).code == "write-failed" && !stored.text().empty();
        const bool delete_failed = delete_api_key("anthropic").kind == platform::SecretStatus::Kind::Failed;
        const bool home_empty = std::filesystem::is_empty(home);
        std::filesystem::remove_all(home);
        std::exit(read_failed && write_failed && delete_failed && home_empty ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace scrivlane::settings
