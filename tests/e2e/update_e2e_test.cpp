// Updates through the binary: a fake GitHub command-line client first on the search path, a
// temporary HOME, and the status, the release check and an install from the build tree.
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "e2e_app.h"

namespace scrivlane::e2e {
namespace {

// The release check and the install run against a shell script named gh, which logs the first two
// words of each call and prints fixed answers. env() puts its folder first on PATH, and logged()
// lets the test see which calls the binary really made. The test goes from an idle status through
// a check to a refused install, and the last status must report that same refusal. The object has
// to outlive the app, because the script and the log live in its folder.
class UpdateHome {
 public:
  UpdateHome() {
    // path_ has to be set before the script is written, since log() is derived from it and its
    // value is baked into the script's text.
    std::string pattern = (std::filesystem::temp_directory_path() / "scrivlane-update-e2e-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
    std::filesystem::create_directory(path_ + "/bin");
    const std::string gh = path_ + "/bin/gh";
    // A call starting with "auth" prints a token padded with spaces and stops; anything else
    // prints the release. The stream closes at the end of the statement, so the script is complete
    // before it is made executable.
    std::ofstream(gh) << "#!/bin/sh\n"
                         "printf '%s %s\\n' \"$1\" \"$2\" >> '"
                      << log()
                      << "'\n"
                         "if [ \"$1\" = auth ]; then echo ' e2e-token '; exit 0; fi\n"
                         "echo '{\"tag_name\":\"v0.99.0\",\"html_url\":\"https://example.test/releases/v0.99.0\"}'\n";
    ::chmod(gh.c_str(), 0755);
  }
  ~UpdateHome() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  const std::string& path() const { return path_; }
  std::string log() const { return path_ + "/gh.log"; }
  // If the script was never called there is no log, and the result is simply empty.
  std::vector<std::string> logged() const {
    std::ifstream in(log());
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  // The inherited PATH stays behind the script's folder so that other programs are still found.
  // The fallback covers an unset PATH, where getenv returns null.
  std::vector<std::string> env() const {
    const char* path = std::getenv("PATH");
    return {"HOME=" + path_, "PATH=" + path_ + "/bin:" + (path ? path : "/usr/bin:/bin")};
  }

 private:
  std::string path_;
};

json call(App& app, int id, const std::string& command, const std::string& run, json payload) {
  app.send(invoke(id, command, {{"envelope", {{"caller", app_caller(run)}, {"payload", std::move(payload)}}}}));
  return app.response(id);
}

TEST(UpdateE2e, StatusCheckAndAnInstallTheBuildTreeRefuses) {
  UpdateHome home;
  App app(home.env());
  const std::string run = app.connect();

  EXPECT_EQ(call(app, 2, "v2_update_get_status", run, json::object()),
            (json{{"type", "response"}, {"id", 2}, {"ok", true}, {"value", {{"status", "idle"}}}}));

  const json checked = call(app, 3, "v2_update_check_update", run, json::object());
  ASSERT_EQ(checked["ok"], true) << checked.dump();
  // The tag "v0.99.0" loses its "v" and ranks above 0.16.0. The current version is a literal here,
  // so it has to follow the one the binary reports.
  EXPECT_EQ(checked["value"], (json{{"current", "0.16.0"},
                                    {"latest", "0.99.0"},
                                    {"newer", true},
                                    {"url", "https://example.test/releases/v0.99.0"}}));
  std::vector<std::string> lines = home.logged();
  // One line in total, so the status request before the check did not call the client.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].starts_with("api repos/") && lines[0].ends_with("/releases/latest")) << lines[0];
  // Four slashes fix the shape of the path without naming the repository.
  EXPECT_EQ(std::count(lines[0].begin(), lines[0].end(), '/'), 4) << "repos/{owner}/{name}/releases/latest";

  const json installed = call(app, 4, "v2_update_install_update", run, {{"expectedVersion", "0.99.0"}});
  ASSERT_EQ(installed["ok"], false) << installed.dump();
  EXPECT_EQ(installed["error"]["code"], "update-builder") << installed.dump();
  // A missing detail becomes an empty string. The token printed by the script must not turn up in
  // this text.
  const std::string detail = installed["error"].value("detail", "");
  EXPECT_EQ(detail.find("e2e-token"), std::string::npos);
  lines = home.logged();
  // The log only grows, so the install added exactly one call, for the token, and did not ask for
  // the release again.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1], "auth token");

  const json status = call(app, 5, "v2_update_get_status", run, json::object());
  ASSERT_EQ(status["ok"], true);
  EXPECT_EQ(status["value"]["status"], "failed");
  EXPECT_EQ(status["value"]["version"], "0.99.0");
  // The stored status joins the prefix "rv:", the code and the detail of the install's own answer
  // into one string.
  EXPECT_EQ(status["value"]["error"], "rv:update-builder " + detail);
}

}  // namespace
}  // namespace scrivlane::e2e
