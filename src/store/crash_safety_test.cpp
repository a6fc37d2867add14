// A child process saving in a loop is killed with SIGKILL at random moments: the document file
// must always hold one whole version, and leftover staging files are never the document.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <regex>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "document/parser.h"
#include "document/renderer.h"
#include "store/document_loading.h"
#include "store/source_save.h"
#include "store/testing/store_fixture.h"

namespace scrivlane::store {
namespace {

using testing::read_text;
using testing::TempDir;

constexpr std::string_view kOne = "01HZZZZZZZZZZZZZZZZZZZZZ0B";

// Version `n` of the document: the sample with the first section's body replaced by a large,
// numbered body, so that a kill often lands in the middle of a write.
std::string version_body(uint64_t n) {
  std::string body = "version " + std::to_string(n) + "\n";
  for (int i = 0; i < 4000; ++i) body += "line " + std::to_string(i) + " of version " + std::to_string(n) + "\n";
  return body;
}

std::string version_text(uint64_t n) {
  document::Document model = document::parse_document(testing::sample_document_text(), "Book", true);
  model.node(kOne)->body = version_body(n);
  return document::render_document_text(model);
}

// Body of the child: opens the file as it is and saves versions first, first+1, ... forever.
[[noreturn]] void save_forever(const std::string& path, uint64_t first) {
  auto doc = read_document_file(path, path);
  if (!doc) _exit(2);
  for (uint64_t n = first;; ++n) {
    doc->model.node(kOne)->body = version_body(n);
    doc->dirty = true;
    if (!save_source(*doc, SaveWitness::CheckFirst())) _exit(3);
  }
}

TEST(CrashSafetyTest, KilledSaverLeavesOneWholeVersion) {
  TempDir dir;
  const std::string path = std::filesystem::canonical(dir.path()).string() + "/Book.md";
  std::ofstream(path) << version_text(0);
  std::mt19937 rng(20240611);
  const std::regex staging_name(R"(Book\.md\.\d+\.\d+\.tmp~)");
  uint64_t first = 1;
  int rounds_with_leftover = 0;
  for (int round = 0; round < 24; ++round) {
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) save_forever(path, first);
    std::this_thread::sleep_for(std::chrono::microseconds(2000 + rng() % 30000));
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status)) << "child exited with " << WEXITSTATUS(status);

    const std::string text = read_text(path);
    const size_t at = text.find("version ");
    ASSERT_NE(at, std::string::npos);
    const uint64_t n = std::stoull(text.substr(at + 8));
    ASSERT_EQ(text, version_text(n)) << "round " << round << ": the file holds a torn version";
    ASSERT_LT(n, first + 100000);
    first = n + 1000000;  // versions of later rounds never repeat earlier ones

    bool leftover = false;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
      const std::string name = entry.path().filename().string();
      if (name == "Book.md") continue;
      leftover = true;
      EXPECT_TRUE(std::regex_match(name, staging_name)) << name;
      std::filesystem::remove(entry.path());
    }
    rounds_with_leftover += leftover;
  }
  RecordProperty("rounds_with_leftover_staging", rounds_with_leftover);
}

}  // namespace
}  // namespace scrivlane::store
