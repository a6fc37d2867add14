// A document path that names something other than a regular file (a FIFO, a link to one, a link
// to a device, a folder) is an ordinary read failure for the load, the reload and the save's disk
// checks: each answers at once and gives DocState back, instead of blocking in open(2) or
// reading a device without end.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "base/sha256.h"
#include "files/observation_registry.h"
#include "store/document_loading.h"
#include "store/source_save.h"
#include "store/testing/store_fixture.h"

namespace scrivlane::store {
namespace {

using testing::open_on_disk;
using testing::sample_document_text;
using testing::TempDir;

struct Kind {
  const char* name;
  // Puts the thing in place of the file at `path`; `dir` holds the fixture's other files.
  void (*make)(const std::string& path, const std::string& dir);
  const char* error;  // the system's text of the read failure
};

void make_fifo(const std::string& path, const std::string&) { ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0); }
void make_link_to_fifo(const std::string& path, const std::string& dir) {
  const std::string fifo = dir + "/pipe";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  ASSERT_EQ(::symlink(fifo.c_str(), path.c_str()), 0);
}
void make_link_to_zero(const std::string& path, const std::string&) {
  ASSERT_EQ(::symlink("/dev/zero", path.c_str()), 0);
}
void make_folder(const std::string& path, const std::string&) { ASSERT_EQ(::mkdir(path.c_str(), 0755), 0); }

const Kind kKinds[] = {
    {"fifo", make_fifo, "Invalid argument (os error 22)"},
    {"link to a fifo", make_link_to_fifo, "Invalid argument (os error 22)"},
    {"link to /dev/zero", make_link_to_zero, "Invalid argument (os error 22)"},
    {"folder", make_folder, "Is a directory (os error 21)"},
};

// Runs `op` on a thread of its own while holding `state`'s lock, as a command or the transition
// does, and answers whether it finished within a bound far beyond any read of a small file. A
// reader stuck on a FIFO is set free by a writer that opens and closes it, so that a failure
// reports instead of hanging the test.
bool answers_at_once(DocState& state, const std::string& dir, const std::function<void(OpenDocument*)>& op) {
  std::promise<void> done;
  std::future<void> finished = done.get_future();
  std::thread worker([&] {
    {
      auto guard = state.lock();
      op(guard->open());
    }
    done.set_value();
  });
  const bool in_time = finished.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
  if (!in_time) {
    for (const char* name : {"/Book.md", "/pipe"}) {
      int fd = ::open((dir + name).c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (fd >= 0) ::close(fd);
    }
  }
  worker.join();
  return in_time;
}

class UnreadableDocumentTest : public ::testing::TestWithParam<Kind> {
 protected:
  void SetUp() override { path_ = dir_ / "Book.md"; }

  // An open record for the file, then the file replaced by the thing under test.
  void open_then_replace() {
    state_.lock()->set_open(open_on_disk(path_, sample_document_text()));
    std::filesystem::remove(path_);
    GetParam().make(path_, dir_.path());
  }

  // After the call the lock is free again and the thing at the path is untouched.
  void expect_released_and_untouched() {
    EXPECT_TRUE(state_.try_lock().has_value());
    auto info = std::filesystem::symlink_status(path_);
    EXPECT_NE(info.type(), std::filesystem::file_type::regular);
  }

  TempDir dir_;
  std::string path_;
  DocState state_;
};

TEST_P(UnreadableDocumentTest, LoadFailsAtOnce) {
  GetParam().make(path_, dir_.path());
  base::Result<OpenDocument> loaded = base::fail("not run");
  ASSERT_TRUE(answers_at_once(state_, dir_.path(), [&](OpenDocument*) { loaded = read_document_file(path_, path_); }));
  ASSERT_FALSE(loaded.has_value());
  EXPECT_EQ(loaded.error().text(), "cannot read " + path_ + ": " + GetParam().error);
  expect_released_and_untouched();
}

TEST_P(UnreadableDocumentTest, ReloadFailsAtOnce) {
  open_then_replace();
  base::Result<OpenDocument> reloaded = base::fail("not run");
  ASSERT_TRUE(answers_at_once(state_, dir_.path(), [&](OpenDocument*) {
    reloaded = reload_from_disk_checked(path_, path_, base::sha256_text(sample_document_text()));
  }));
  ASSERT_FALSE(reloaded.has_value());
  EXPECT_EQ(reloaded.error().text(), "cannot read " + path_ + ": " + GetParam().error);
  expect_released_and_untouched();
}

// The disk check before writing (CheckFirst) and the one before the rename (AtRename) both see an
// unreadable file: a foreign version, held as the conflict, and nothing written.
TEST_P(UnreadableDocumentTest, SaveHoldsItAsAnUnreadableForeignVersion) {
  for (SaveWitness witness : {SaveWitness::CheckFirst(), SaveWitness::AtRename()}) {
    SCOPED_TRACE(witness.kind == SaveWitness::Kind::CheckFirst ? "check first" : "at rename");
    std::filesystem::remove_all(dir_.path());
    std::filesystem::create_directory(dir_.path());
    open_then_replace();
    base::Result<void> saved = base::fail("not run");
    ASSERT_TRUE(answers_at_once(state_, dir_.path(), [&](OpenDocument* doc) {
      doc->dirty = true;
      saved = save_source(*doc, witness);
    }));
    ASSERT_FALSE(saved.has_value());
    EXPECT_EQ(saved.error().text(), "rv:external-change");
    auto guard = state_.lock();
    const OpenDocument* doc = guard->open();
    EXPECT_TRUE(doc->conflict_held);
    ASSERT_TRUE(doc->held_observation.has_value());
    EXPECT_EQ(doc->held_observation->observed_hash, "unreadable");
    EXPECT_TRUE(doc->dirty);
    guard.unlock();
    expect_released_and_untouched();
  }
}

INSTANTIATE_TEST_SUITE_P(Kinds, UnreadableDocumentTest, ::testing::ValuesIn(kKinds),
                         [](const ::testing::TestParamInfo<Kind>& info) {
                           std::string name;
                           for (const char* c = info.param.name; *c; ++c) {
                             if (std::isalnum(static_cast<unsigned char>(*c))) name += *c;
                           }
                           return name;
                         });

}  // namespace
}  // namespace scrivlane::store
