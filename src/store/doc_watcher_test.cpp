/*
 * Runs the change handler against real files in a temporary folder and checks what is held in
 * DocState and what reaches a recording emitter. Some tests use a live watcher, whose callback
 * runs on another thread, so they wait for an announcement or a handled event before judging the
 * result. A gate can park that thread to let the kernel's event queue overflow. The last test
 * calls on_document_file_changed directly, without a watcher. The event sequence is shared by the
 * whole process and is reset around each test.
 */
#include "store/doc_watcher.h"

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "base/sha256.h"
#include "files/observation_registry.h"
#include "ipc/testing/recording_emitter.h"
#include "platform/durable_file.h"
#include "store/source_save.h"
#include "store/testing/store_fixture.h"

namespace scrivlane::store {
namespace {

using namespace std::chrono_literals;
using ipc::testing::EmittedEvent;
using ipc::testing::RecordingEmitter;
using platform::FileEvent;
using platform::FileEventKind;
using testing::TempDir;

// Matching on the content hash lets a test wait for one particular version, even if an
// intermediate state of the file is announced first. For a removed file the hash is the word
// "missing".
std::function<bool(const EmittedEvent&)> announcing(std::string hash) {
  return [hash](const EmittedEvent& e) {
    return e.name == "v2-document-external-change" && e.json()["payload"]["observation"]["observedHash"] == hash;
  };
}

// Opens a document on disk and offers a watcher whose progress the test can follow. The mutex
// guards the arrival count, the handled events and the gate, which the watcher's thread and the
// test share. The watcher is declared last so that it is destroyed before the members its callback
// uses.
class DocWatcherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ipc::set_event_sequence_for_testing(1);
    // Event paths are built from the watched folder, so the folder must be resolved first for them
    // to equal the document's canonical path.
    folder = *platform::real_path(dir.path());
    path = folder + "/Book.md";
    OpenDocument doc = testing::open_on_disk(path, testing::sample_document_text());
    session = doc.session;
    doc_state->lock()->set_open(std::move(doc));
  }
  void TearDown() override {
    // Stopping waits for a running handler, so after this no callback touches the fixture.
    watcher.reset();
    ipc::set_event_sequence_for_testing(1);
  }

  // Watches the folder with a DocWatchHandler; every batch is noted once the handler is done
  // with it. While `gated`, the reader thread waits before handing a batch to the handler.
  void start_watching() {
    auto handler = std::make_shared<DocWatchHandler>(doc_state, emitter, path, path);
    auto created = platform::FileWatcher::create([this, handler](const platform::FileWatchBatch& b) {
      {
        std::unique_lock l(mu);
        // Counted before the gate, so a test can tell that the thread has a batch in hand and is
        // about to wait.
        ++arrived;
        cv.notify_all();
        cv.wait(l, [&] { return !gated; });
      }
      // The mutex is not held here, so the handler can take DocState without nesting the two
      // locks.
      handler->on_watch_event(b);
      std::lock_guard l(mu);
      handled.insert(handled.end(), b.events.begin(), b.events.end());
      cv.notify_all();
    });
    ASSERT_TRUE(created);
    watcher = std::move(*created);
    ASSERT_TRUE(watcher->watch(folder));
  }
  bool wait_handled(const FileEvent& event) {
    std::unique_lock l(mu);
    // Returns false after ten seconds, so a lost event fails the caller's assertion and does not
    // hang the test.
    return cv.wait_for(l, 10s, [&] { return std::find(handled.begin(), handled.end(), event) != handled.end(); });
  }
  void open_gate() {
    std::lock_guard l(mu);
    gated = false;
    cv.notify_all();
  }

  // Uses present(), so a record in transition can be inspected too. The slot must hold a document,
  // since the pointer is dereferenced unchecked.
  OpenDocument& open_doc(DocState::Guard& g) { return *g->present(); }

  TempDir dir;
  std::string folder;
  std::string path;
  DocumentSession session = 0;
  std::shared_ptr<DocState> doc_state = std::make_shared<DocState>();
  std::shared_ptr<RecordingEmitter> emitter = std::make_shared<RecordingEmitter>();
  std::mutex mu;
  std::condition_variable cv;
  std::vector<FileEvent> handled;
  int arrived = 0;
  bool gated = false;
  std::unique_ptr<platform::FileWatcher> watcher;
};

TEST_F(DocWatcherTest, ForeignVersionsAreHeldAndAnnounced) {
  auto created = create_document_watcher(doc_state, emitter, path, path);
  ASSERT_TRUE(created);
  watcher = std::move(*created);
  ASSERT_TRUE(watcher->watch(folder));

  testing::write_foreign_in_place(path, "another editor\n");
  std::string first = base::sha256_text("another editor\n");
  // The wait ends only at the hash of the complete new text.
  ASSERT_TRUE(emitter->wait_for(announcing(first)));
  std::string id;
  {
    auto g = doc_state->lock();
    ASSERT_TRUE(open_doc(g).conflict_held);
    EXPECT_EQ(open_doc(g).held_observation->observed_hash, first);
    id = open_doc(g).held_observation->id;
  }
  EmittedEvent event = emitter->events().back();
  // Everything after the sequence number is compared as text, which fixes the key order as well as
  // the values.
  EXPECT_EQ(event.payload.substr(event.payload.find(",\"scope\"")),
            ",\"scope\":{\"kind\":\"document\",\"session\":" + std::to_string(session) +
                "},\"payload\":{\"document\":\"" + path + "\",\"observation\":{\"conflict\":\"" + id +
                "\",\"observedHash\":\"" + first + "\"}}}");
  EXPECT_TRUE(event.payload.starts_with("{\"eventSeq\":"));

  testing::write_foreign_by_rename(path, "renamed over it\n");
  ASSERT_TRUE(emitter->wait_for(announcing(base::sha256_text("renamed over it\n"))));
  // A different foreign version gets a conflict id of its own.
  EXPECT_NE(emitter->events().back().json()["payload"]["observation"]["conflict"], id);

  std::filesystem::remove(path);
  ASSERT_TRUE(emitter->wait_for(announcing("missing")));
  auto g = doc_state->lock();
  EXPECT_EQ(open_doc(g).held_observation->observed_hash, "missing");
}

TEST_F(DocWatcherTest, OwnSavesOtherFilesAndTransitionsStaySilent) {
  start_watching();
  {
    auto g = doc_state->lock();
    // The lock is held for the whole save, so a handler woken by it cannot check the file until
    // the save is finished.
    ASSERT_TRUE(save_source(open_doc(g), SaveWitness::CheckFirst()));
  }
  ASSERT_TRUE(wait_handled({FileEventKind::Create, path}));  // the save's rename over the file
  dir.write("notes.txt", "beside the document");
  // Silence proves something only once the handler is done with the event, hence the wait.
  ASSERT_TRUE(wait_handled({FileEventKind::Modify, folder + "/notes.txt"}));

  {
    auto g = doc_state->lock();
    // From here open() gives null, so the handler returns before it looks at the file.
    ASSERT_TRUE(g->mark_transition(7));
  }
  testing::write_foreign_by_rename(path, "during the transition\n");
  ASSERT_TRUE(wait_handled({FileEventKind::Create, path}));
  {
    auto g = doc_state->lock();
    EXPECT_FALSE(open_doc(g).conflict_held);
    EXPECT_FALSE(open_doc(g).held_observation);
    g->clear_mark();
  }
  EXPECT_FALSE(files::last_observation(path)) << "not even observed";
  EXPECT_EQ(emitter->count(), 0u);

  // Events are handled in order: once this change is announced, nothing before it was.
  testing::write_foreign_by_rename(path, "after it\n");
  std::string after = base::sha256_text("after it\n");
  ASSERT_TRUE(emitter->wait_for(announcing(after)));
  // Had an earlier change been announced, its event would carry a different hash. Repeats for the
  // last version are allowed.
  for (const EmittedEvent& e : emitter->events()) {
    EXPECT_EQ(e.json()["payload"]["observation"]["observedHash"], after);
  }
}

TEST_F(DocWatcherTest, AQueueOverflowCountsAsAChangeOfTheDocument) {
  std::ifstream limit_file("/proc/sys/fs/inotify/max_queued_events");
  long limit = 16384;
  // If the file cannot be opened, the extraction leaves the limit at 16384.
  limit_file >> limit;
  if (limit > 200000) GTEST_SKIP() << "queue limit too large to fill: " << limit;

  // Set without the mutex because no watcher thread exists yet.
  gated = true;
  start_watching();
  dir.write("first", "x");
  {
    std::unique_lock l(mu);
    // The reader must be parked before the flood starts; otherwise it would go on draining the
    // queue.
    ASSERT_TRUE(cv.wait_for(l, 10s, [&] { return arrived >= 1; }));
  }
  // Fill the kernel's queue with changes of other files; the document's change is then lost.
  int a = ::open((folder + "/a").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  int b = ::open((folder + "/b").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  // The kernel merges an event with an identical one just before it, so the writes alternate
  // between two files. With a limit of 16384 this makes 16484 rounds, or 32968 writes, about twice
  // what the queue holds.
  for (long i = 0; i < limit + 100; ++i) {
    ASSERT_EQ(::pwrite(a, "x", 1, 0), 1);
    ASSERT_EQ(::pwrite(b, "x", 1, 0), 1);
  }
  ::close(a);
  ::close(b);
  testing::write_foreign_by_rename(path, "lost in the flood\n");
  // Opened only after the document was replaced, so that change meets a full queue.
  open_gate();

  ASSERT_TRUE(emitter->wait_for(announcing(base::sha256_text("lost in the flood\n"))));
  // The announcement is sent from inside the handler; the batch that carried the rescan is noted
  // only once the handler returns.
  ASSERT_TRUE(wait_handled({FileEventKind::Rescan, ""}));
  std::lock_guard l(mu);
  for (const FileEvent& e : handled) EXPECT_NE(e.path, path) << "the change itself was never seen";
}

TEST_F(DocWatcherTest, ThePathMustNameTheOpenDocument) {
  // Two symlinks lead to one real file: link.md becomes the document's source path, while
  // other-link.md is unknown to the record and matches only once resolved.
  std::filesystem::create_directory(folder + "/real");
  std::string real = folder + "/real/Book.md";
  std::string link = folder + "/link.md";
  std::filesystem::create_symlink(real, link);
  std::filesystem::create_symlink(real, folder + "/other-link.md");
  {
    OpenDocument doc = testing::open_on_disk(real, "mine\n");
    doc.source_path = link;
    session = doc.session;
    // Replaces the document opened by SetUp.
    doc_state->lock()->set_open(std::move(doc));
  }
  testing::write_foreign_in_place(real, "theirs\n");

  struct Case {
    std::string path;
    bool names_it;
  };
  const Case cases[] = {
      {link, true},                       // the source path
      {folder + "//./link.md", true},     // the same, component by component
      {real, true},                       // the canonical path
      {folder + "/other-link.md", true},  // resolves to the canonical path
      {folder + "/real/Other.md", false},
      {folder + "/real", false},
  };
  size_t sent = 0;
  // Each call that names the document announces the same conflict again, so four of the six cases
  // raise the count, ending at 4.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    on_document_file_changed(*doc_state, *emitter, c.path);
    if (c.names_it) ++sent;
    EXPECT_EQ(emitter->count(), sent);
  }
  // One foreign version, one observation: every announcement names it.
  std::string id = emitter->events().front().json()["payload"]["observation"]["conflict"];
  for (const EmittedEvent& e : emitter->events()) EXPECT_EQ(e.json()["payload"]["observation"]["conflict"], id);

  // An exhausted sequence still holds the conflict; a poisoned DocState does nothing at all.
  {
    auto g = doc_state->lock();
    // Cleared so that the check after the next call sees a freshly set hold, not the one left by
    // the loop.
    open_doc(g).conflict_held = false;
    open_doc(g).held_observation.reset();
  }
  ipc::set_event_sequence_for_testing(base::kMaxSafeInteger, false);
  on_document_file_changed(*doc_state, *emitter, link);
  EXPECT_EQ(emitter->count(), sent);
  {
    auto g = doc_state->lock();
    // The conflict is stored before the send is tried, so failing to get a sequence number loses
    // only the event.
    EXPECT_TRUE(open_doc(g).conflict_held);
    open_doc(g).conflict_held = false;
    open_doc(g).held_observation.reset();
  }
  ipc::set_event_sequence_for_testing(1);
  try {
    auto held = doc_state->lock();
    throw std::runtime_error("unwinding");
  } catch (const std::runtime_error&) {
  }
  on_document_file_changed(*doc_state, *emitter, link);
  EXPECT_EQ(emitter->count(), sent);
  // lock() still gives access after poisoning, which lets the test see that the record was left
  // alone.
  EXPECT_FALSE(doc_state->lock()->present()->conflict_held);
}

}  // namespace
}  // namespace scrivlane::store
