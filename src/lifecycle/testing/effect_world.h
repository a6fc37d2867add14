// The world the effect bodies' tests run in: a fake shell with the managed states the effects
// reach (DocState, DocWatcher, the published context, the snapshot delivery state), a document on
// disk in a temporary folder that is open and issued, an application folder inside that folder,
// a recording event emitter, and an effect runtime whose records make an attempt current or not.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "base/path.h"
#include "client/published_context.h"
#include "ipc/testing/recording_emitter.h"
#include "lifecycle/effect_runtime.h"
#include "lifecycle/effect_types.h"
#include "platform/app_folder.h"
#include "platform/shell/testing/fake_shell.h"
#include "platform/testing/temp_dir.h"
#include "store/doc_state.h"
#include "store/doc_watcher.h"
#include "store/issued_document_registry.h"
#include "store/snapshot_delivery.h"
#include "store/testing/store_fixture.h"

namespace scrivlane::lifecycle::testing {

inline constexpr std::string_view kWorldDocument =
    "# Book <!-- rv:01HZZZZZZZZZZZZZZZZZZZZZ0A -->\n"
    "Intro.\n"
    "## One <!-- rv:01HZZZZZZZZZZZZZZZZZZZZZ0B -->\n"
    "First body.\n";

class EffectWorld {
 public:
  EffectWorld() {
    shell.states().manage(doc_state);
    shell.states().manage(doc_watcher);
    shell.states().manage(context);
    shell.states().manage(delivery);
    std::filesystem::create_directories(app_dir());
    previous_folder_ = platform::set_app_folder_resolver_for_testing(
        [folder = app_dir()]() -> base::Result<std::string> { return folder; });
    root = std::filesystem::canonical(dir.path()).string();
    open("Book.md");
  }
  ~EffectWorld() { platform::set_app_folder_resolver_for_testing(std::move(previous_folder_)); }
  EffectWorld(const EffectWorld&) = delete;
  EffectWorld& operator=(const EffectWorld&) = delete;

  std::string app_dir() const { return dir / "app"; }
  std::string ledger() const { return app_dir() + "/pending-injects.jsonl"; }

  // Writes `name` in the folder and makes it the open document (issued under its canonical path).
  EffectDocument open(const std::string& name, std::string_view text = kWorldDocument) {
    const std::string path = root + "/" + name;
    store::OpenDocument doc = store::testing::open_on_disk(path, text);
    store::IssuedDocumentRegistry::global().issue(doc.canonical_path);
    EffectDocument d{doc.canonical_path, doc.source_path, doc.session};
    doc_state->lock()->set_open(std::move(doc));
    current = d;
    return d;
  }
  void close() { doc_state->lock()->set_empty(); }

  // An attempt of `kind` whose record is current for `target`.
  EffectAttemptContext admit(EffectKind kind, const EffectTargetValue& target) {
    EffectKey key{"run-effects", ++sequence_, kind};
    EffectRecord record;
    record.target = target.target;
    record.session = target.session;
    record.owner_group = effect_owner_group(kind);
    runtime->state().lock()->records[key] = record;
    return EffectAttemptContext{key, 1, runtime};
  }
  // The attempt of `context` is no longer current (its record removed).
  void supersede(const EffectAttemptContext& context) { runtime->state().lock()->records.erase(context.key); }

  platform::testing::TempDir dir;
  std::string root;  // the folder's canonical path
  platform::testing::FakeShell shell;
  std::shared_ptr<store::DocState> doc_state = std::make_shared<store::DocState>();
  std::shared_ptr<store::DocWatcher> doc_watcher = std::make_shared<store::DocWatcher>();
  std::shared_ptr<client::PublishedContext> context = std::make_shared<client::PublishedContext>();
  std::shared_ptr<store::DocumentSnapshotDeliveryState> delivery =
      std::make_shared<store::DocumentSnapshotDeliveryState>();
  std::shared_ptr<ipc::testing::RecordingEmitter> events = std::make_shared<ipc::testing::RecordingEmitter>();
  std::shared_ptr<EffectRuntime> runtime = std::make_shared<EffectRuntime>();
  EffectDocument current;

 private:
  std::function<base::Result<std::string>()> previous_folder_;
  uint64_t sequence_ = 0;
};

}  // namespace scrivlane::lifecycle::testing
