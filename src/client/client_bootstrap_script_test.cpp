/*
 * Checks the script text in two ways: as a string, for its first and last lines, and by running it
 * under node through a shell command.
 */
#include "client/client_bootstrap_script.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

namespace scrivlane::client {
namespace {

TEST(ClientBootstrapScript, FirstAndLastLinesAreLoneSemicolons) {
  std::string_view s = client_bootstrap_script();
  EXPECT_EQ(s.substr(0, s.find('\n')), ";");
  EXPECT_EQ(s.substr(s.rfind('\n') + 1), ";");
  EXPECT_NE(s.find("\"use strict\""), std::string_view::npos);
}

// The page-side cases run under node against exactly the shipped text.
TEST(ClientBootstrapScript, SlotKeepsItsOneShotRulesInAPage) {
  char path[] = "/tmp/scrivlane-bootstrap-XXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  close(fd);
  {
    // The inner scope closes the stream, so the text is flushed before node reads the file.
    std::ofstream f(path, std::ios::binary);
    f << client_bootstrap_script();
  }
  std::string cmd = "node=$(command -v node || command -v nodejs) && \"$node\" '" SCRIVLANE_BOOTSTRAP_JS_TEST "' '" +
                    std::string(path) + "' 2>&1";
  FILE* p = popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string out;
  char buf[512];
  while (size_t n = fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  int status = pclose(p);
  unlink(path);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << out;
  // The summary is checked besides the exit status, so a run that exits with 0 without printing it
  // fails too.
  EXPECT_NE(out.find(", 0 failed"), std::string::npos) << out;
}

}  // namespace
}  // namespace scrivlane::client
