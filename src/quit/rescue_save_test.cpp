/*
 * Drives the rescue against a real document folder and judges it by what is on disk afterwards.
 * The fixture records the source file as written, redirects the application folder for one test
 * and can put unsaved words into the open document. The tests then cover a clean document, a dirty
 * one and a dirty one holding a conflict.
 */
#include "quit/rescue_save.h"

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "client/testing/command_world.h"
#include "document/renderer.h"
#include "files/observation_registry.h"
#include "platform/app_folder.h"

namespace scrivlane::quit {
namespace {

constexpr std::string_view kOne = "01HZZZZZZZZZZZZZZZZZZZZZ0B";

// Sorted because directory iteration has no fixed order. Paths alone are compared, so a file
// rewritten in place does not show here.
std::vector<std::string> tree_of(const std::string& folder) {
  std::vector<std::string> out;
  for (const auto& e : std::filesystem::recursive_directory_iterator(folder)) out.push_back(e.path().string());
  std::sort(out.begin(), out.end());
  return out;
}

class RescueSaveTest : public ::testing::Test {
 protected:
  RescueSaveTest() { files::record_written_witness(world.source(), client::testing::CommandWorld::kDefaultDocument); }
  ~RescueSaveTest() override { platform::set_app_folder_resolver_for_testing(std::move(previous_)); }

  // Only the first replaced resolver is kept, so the destructor restores the one from before the
  // test even after a second call.
  void resolve_to(std::function<base::Result<std::string>()> resolver) {
    auto replaced = platform::set_app_folder_resolver_for_testing(std::move(resolver));
    if (!installed_) previous_ = std::move(replaced);
    installed_ = true;
  }
  // Returns the text a rescue should write. The document lock is released on return, which the
  // rescue needs because the store only tries it.
  std::string make_dirty() {
    auto slot = world.doc_state->lock();
    store::OpenDocument* doc = slot->open();
    doc->model.node(kOne)->body = "Unsaved words.\n";
    doc->dirty = true;
    return document::render_document_text(doc->model);
  }

  client::testing::CommandWorld world;

 private:
  std::function<base::Result<std::string>()> previous_;
  bool installed_ = false;
};

TEST_F(RescueSaveTest, ACleanDocumentWritesNothingADirtyOneIsSavedInPlace) {
  resolve_to([folder = world.dir / "app"] { return base::Result<std::string>(folder); });
  const std::vector<std::string> before = tree_of(world.dir.path());
  run_rescue_save(world.shell);
  EXPECT_EQ(tree_of(world.dir.path()), before);

  const std::string unsaved = make_dirty();
  // The test world owns the shell, so the handle gets a deleter that does nothing.
  rescue_thread_main(std::shared_ptr<platform::Shell>(&world.shell, [](platform::Shell*) {}));
  EXPECT_EQ(platform::testing::read_text(world.source()), unsaved);
  EXPECT_FALSE(world.doc_state->lock()->open()->dirty);
}

TEST_F(RescueSaveTest, WithoutHomeAndDataFolderItRunsWithNoRescueFolderSilently) {
  // What the environment gives without HOME and XDG_DATA_HOME and without a user database entry.
  resolve_to([] { return platform::resolve_app_folder({std::nullopt, std::nullopt, [] { return std::nullopt; }}); });
  make_dirty();
  world.doc_state->lock()->open()->conflict_held = true;
  const std::string on_disk = platform::testing::read_text(world.source());
  ::testing::internal::CaptureStderr();
  run_rescue_save(world.shell);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  // Not saved over the conflict; kept beside the document, the only folder left.
  EXPECT_EQ(platform::testing::read_text(world.source()), on_disk);
  // The listing is recursive and counts folders as well as files.
  EXPECT_EQ(tree_of(world.dir / "Book.rv/discarded").size(), 2u);
  EXPECT_FALSE(world.doc_state->lock()->open()->dirty);
}

}  // namespace
}  // namespace scrivlane::quit
