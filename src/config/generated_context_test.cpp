/*
 * Checks the built-in configuration from its inputs to its use: the version and address rules, the
 * values generated_context fills in, the switch to a development server, the folder named after
 * the identifier, and the updater settings as a headless shell returns them. Some expectations
 * depend on dev_server_build(), so the tests hold in both kinds of build. Two helpers support
 * them: a Base64 decoder for the updater's key and a guard that restores an environment variable.
 */
#include "config/generated_context.h"

#include <cstdlib>
#include <optional>
#include <string>

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include "base/url_origin.h"
#include "config/version_check.h"
#include "platform/app_folder.h"
#include "platform/shell/headless_shell.h"

namespace scrivlane::config {
namespace {

TEST(ConfigChecks, VersionsAndAddresses) {
  struct Case {
    std::string_view version;
    std::string_view url;
    bool passes;
  };
  // The long numbers mark the limit of a 64-bit unsigned integer: 18446744073709551615 passes and
  // one more fails. A leading zero is refused in a numeric pre-release part ("-01") but accepted
  // in build metadata ("+001").
  const Case cases[] = {
      {"0.16.0", kDevServerUrl, true},
      {"1.0.0-beta.2+b1", kDevServerUrl, true},
      {"1.0.0-0.3.7+001.x-y", kDevServerUrl, true},
      {"18446744073709551615.0.0", kDevServerUrl, true},
      {"0.16", kDevServerUrl, false},
      {"01.2.3", kDevServerUrl, false},
      {"1.2.3-", kDevServerUrl, false},
      {"1.2.3+", kDevServerUrl, false},
      {"1.2.3-01", kDevServerUrl, false},
      {"1.2.3-a..b", kDevServerUrl, false},
      {"1.2.3.4", kDevServerUrl, false},
      {"v1.2.3", kDevServerUrl, false},
      {" 1.2.3", kDevServerUrl, false},
      {"18446744073709551616.0.0", kDevServerUrl, false},
      {"", kDevServerUrl, false},
      {"0.16.0", "localhost:5179", true},  // reads as a URL of scheme "localhost"
      {"0.16.0", "127.0.0.1:5179/", false},
      {"0.16.0", "not a url", false},
      {"0.16.0", "", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(check_app_config(c.version, c.url).has_value(), c.passes) << c.version << " " << c.url;
  }
  // Each message quotes the rejected value, so the text tells which of the two arguments was at
  // fault.
  EXPECT_EQ(check_app_config("0.16", kDevServerUrl).error().text(), "the version `0.16` is not a semantic version");
  EXPECT_EQ(check_app_config("0.16.0", "::").error().text(), "the development server address `::` is not a URL");
}

// `text` decoded from Base64; none when it does not decode.
std::optional<std::string> base64_decode(std::string_view text) {
  // Base64 comes in groups of four characters, so any other length is refused before decoding.
  // Empty text passes and decodes to an empty string.
  if (text.size() % 4 != 0) return std::nullopt;
  // Four characters become three bytes, so 152 characters need room for 114.
  std::string out(text.size() / 4 * 3, '\0');
  const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
  if (n < 0) return std::nullopt;
  // EVP_DecodeBlock counts padding as decoded zero bytes, so these are taken off again: "QQ=="
  // gives 3, less 2, which leaves the single byte "A".
  size_t size = static_cast<size_t>(n);
  // The double sign is tested first because such text also ends with a single "=".
  if (text.ends_with("==")) {
    size -= 2;
  } else if (text.ends_with("=")) {
    size -= 1;
  }
  out.resize(size);
  return out;
}

TEST(GeneratedContext, IdentityWindowAndUpdater) {
  auto built = generated_context("scrivlane");
  ASSERT_TRUE(built.has_value()) << built.error().text();
  const platform::ShellConfig& config = *built;
  EXPECT_EQ(config.product_name, "Scrivlane");
  EXPECT_EQ(config.version, "0.16.0");
  EXPECT_EQ(config.version, base::kAppVersion);
  EXPECT_EQ(config.identifier, "com.velto.scrivlane");
  ASSERT_EQ(config.windows.size(), 1u);
  EXPECT_EQ(config.windows[0].label, "main");
  EXPECT_EQ(config.windows[0].webview_label, "main");
  EXPECT_EQ(config.windows[0].title, "Scrivlane");
  // A development build loads the development server's page; an ordinary build the embedded one,
  // and the development server's origin is then content like any other site.
  EXPECT_EQ(config.windows[0].url, dev_server_build() ? kDevServerUrl : "scrivlane://localhost/");
  // The same address is asked about in both builds: it counts as local only where use_dev_server
  // has registered its origin.
  EXPECT_EQ(config.grant.content_of(kDevServerUrl, "scrivlane"),
            dev_server_build() ? platform::PageContent::Local : platform::PageContent::Remote);
  EXPECT_EQ(config.windows[0].width, 1280);
  EXPECT_EQ(config.windows[0].height, 860);
  EXPECT_NE(config.frontend.find("/"), nullptr);
  EXPECT_EQ(config.file_access_scope, std::vector<std::string>{"$HOME/**"});

  // The default icon: 32 by 32 RGBA pixels, opaque inside its tile.
  EXPECT_EQ(config.icon.width, 32);
  EXPECT_EQ(config.icon.height, 32);
  // 32 * 32 pixels at 4 bytes each make 4096.
  ASSERT_EQ(config.icon.rgba.size(), 4096u);
  // Row 16, column 16 is pixel 528, and offset 3 within it is the alpha byte, at index 2115. The
  // cast is needed where char is signed, as 255 would read as -1.
  EXPECT_EQ(static_cast<unsigned char>(config.icon.rgba[(16 * 32 + 16) * 4 + 3]), 255);
  EXPECT_EQ(static_cast<unsigned char>(config.icon.rgba[3]), 0);  // a rounded corner

  // Exactly one HTTPS endpoint.
  ASSERT_EQ(config.updater.endpoints.size(), 1u);
  auto origin = base::parse_url_origin(config.updater.endpoints[0]);
  ASSERT_TRUE(origin.has_value());
  EXPECT_EQ(origin->scheme, "https");
  EXPECT_TRUE(origin->host.has_value() && !origin->host->empty());

  // The key is a minisign public key file in Base64: a comment line naming the key id, then the
  // key line: "Ed", the 8-byte key id and the 32-byte public key, in Base64 again.
  EXPECT_EQ(config.updater.pubkey.size(), 152u);
  auto file = base64_decode(config.updater.pubkey);
  ASSERT_TRUE(file.has_value());
  const size_t first_end = file->find('\n');
  ASSERT_NE(first_end, std::string::npos);
  EXPECT_TRUE(file->starts_with("untrusted comment: ")) << *file;
  std::string key_line = file->substr(first_end + 1);
  // The newline has to be there and then go: left in place, it would spoil the length that
  // base64_decode requires to be a multiple of four.
  ASSERT_TRUE(key_line.ends_with("\n"));
  key_line.pop_back();
  auto key = base64_decode(key_line);
  ASSERT_TRUE(key.has_value());
  // 2 bytes for "Ed", 8 for the key id and 32 for the key make 42.
  EXPECT_EQ(key->size(), 42u);
  EXPECT_TRUE(key->starts_with("Ed"));
}

// Uses a port other than the built-in one, so the result holds in a development build too: there
// the new origin replaces the one already set, and port 5179 becomes remote. The embedded page's
// own address stays local throughout.
TEST(GeneratedContext, ADevelopmentServerIsTheMainWindowsPageAndLocalContent) {
  auto built = generated_context("scrivlane");
  ASSERT_TRUE(built.has_value()) << built.error().text();
  // Works on a copy, because `built` serves below as the reference for the refused case.
  platform::ShellConfig config = *built;
  ASSERT_TRUE(use_dev_server(config, "http://scrivlane.localhost:4100/"));
  EXPECT_EQ(config.windows.at(0).url, "http://scrivlane.localhost:4100/");
  EXPECT_EQ(config.grant.content_of("http://scrivlane.localhost:4100/index.html", "scrivlane"),
            platform::PageContent::Local);
  EXPECT_EQ(config.grant.content_of("http://scrivlane.localhost:5179/", "scrivlane"), platform::PageContent::Remote);
  EXPECT_EQ(config.grant.content_of("scrivlane://localhost/", "scrivlane"), platform::PageContent::Local);

  platform::ShellConfig unchanged = *built;
  EXPECT_FALSE(use_dev_server(unchanged, "localhost:4100"));
  EXPECT_EQ(unchanged.windows.at(0).url, built->windows.at(0).url);
  EXPECT_EQ(unchanged.grant.dev_origin(), built->grant.dev_origin());
}

// Sets an environment variable for the length of a scope and puts the earlier state back at its
// end, also when a failed ASSERT leaves the test early. The environment belongs to the whole
// process, so without this the value would leak into later tests.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    // The old value is copied before setenv runs, since setenv may invalidate the pointer getenv
    // returned.
    if (const char* old = std::getenv(name)) old_ = old;
    ::setenv(name, value, 1);
  }
  ~ScopedEnv() {
    // A variable that was unset is removed again, while one that was set but empty is restored as
    // empty.
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  // Kept as a pointer, not copied, so the name must outlive the object; a string literal does.
  const char* name_;
  std::optional<std::string> old_;
};

TEST(GeneratedContext, TheApplicationFolderIsNamedByTheIdentifier) {
  ScopedEnv data("XDG_DATA_HOME", "/tmp/scrivlane-config-test-data");
  auto folder = platform::app_folder();
  ASSERT_TRUE(folder.has_value());
  EXPECT_EQ(*folder, "/tmp/scrivlane-config-test-data/" + std::string(kIdentifier));
}

// Before build the settings equal a default UpdaterSettings, so the values found afterwards must
// have come from the configuration.
TEST(GeneratedContext, TheHeadlessShellHandsTheUpdaterSettingsBack) {
  platform::HeadlessShell shell(nullptr, 0);
  EXPECT_EQ(shell.updater_settings(), platform::UpdaterSettings{});
  // The scheme is taken from the shell itself, so the main window's address matches the shell that
  // will build it.
  auto config = generated_context(shell.frontend_scheme());
  ASSERT_TRUE(config.has_value());
  ASSERT_TRUE(shell.build(*config).has_value());
  const platform::UpdaterSettings settings = shell.updater_settings();
  EXPECT_EQ(settings.endpoints, std::vector<std::string>{std::string(kUpdaterEndpoint)});
  EXPECT_EQ(settings.pubkey, kUpdaterPubkey);
}

}  // namespace
}  // namespace scrivlane::config
