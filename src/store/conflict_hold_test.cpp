/*
 * Drives the conflict functions against a real file in a temporary directory. Each test changes
 * the file on disk, then checks both the answer and what the record holds afterwards. Within a
 * test the registry and the record carry over from one step to the next, so the order of the steps
 * matters.
 */
#include "store/conflict_hold.h"

#include <filesystem>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/sha256.h"
#include "files/observation_registry.h"
#include "store/testing/store_fixture.h"

namespace scrivlane::store {
namespace {

using testing::open_on_disk;
using testing::sample_document_text;
using ::testing::StartsWith;
using testing::TempDir;
using testing::write_foreign_in_place;

class ConflictHoldTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The registry is keyed by canonical path, and a temporary directory may be reached through a
    // symbolic link, so the directory is resolved before the file name is added.
    path_ = std::filesystem::canonical(dir_.path()).string() + "/Book.md";
    doc_ = open_on_disk(path_, sample_document_text());
  }
  // Writes a foreign version and holds it, as the watcher would.
  ExternalObservation hold_foreign(std::string_view bytes) {
    write_foreign_in_place(path_, bytes);
    auto held = observe_and_hold_conflict(doc_);
    EXPECT_TRUE(held.has_value() && held->has_value());
    return **held;
  }

  TempDir dir_;
  std::string path_;
  OpenDocument doc_;
};

TEST_F(ConflictHoldTest, OnlyAForeignVersionIsHeld) {
  auto own = observe_and_hold_conflict(doc_);
  ASSERT_TRUE(own.has_value());
  EXPECT_FALSE(own->has_value());
  EXPECT_FALSE(doc_.conflict_held || doc_.held_observation);

  ExternalObservation foreign = hold_foreign("theirs\n");
  EXPECT_TRUE(doc_.conflict_held);
  EXPECT_EQ(doc_.held_observation, foreign);
  EXPECT_EQ(foreign.observed_hash, base::sha256_text("theirs\n"));

  // A refused write holds what the registry last observed; with nothing observed since the last
  // load the flag is still set and the held observation stays.
  OpenDocument reloaded = open_on_disk(path_, sample_document_text());
  // Seeded by hand so that a held observation left alone can be told from one that was never set.
  reloaded.held_observation = foreign;
  hold_refused_write_conflict(reloaded);
  EXPECT_TRUE(reloaded.conflict_held);
  EXPECT_EQ(reloaded.held_observation, foreign);
  write_foreign_in_place(path_, "newer\n");
  hold_refused_write_conflict(reloaded);
  EXPECT_EQ(reloaded.held_observation->observed_hash, base::sha256_text("newer\n"));
}

TEST_F(ConflictHoldTest, ResolutionMustNameTheHeldVersionStillOnDisk) {
  // The conflict flag is tested before id and hash, so a made-up id gets this error and not
  // `rv:external-change`.
  auto refused = resolve_external_change(doc_, "conflict-observation:0000000000000001", "missing");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().text(), "rv:conflict-not-held");

  const ExternalObservation first = hold_foreign("first\n");
  // Right id, wrong hash: refused from the record alone, before the disk is observed.
  refused = resolve_external_change(doc_, first.id, base::sha256_text("other\n"));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().text(), "rv:external-change");

  auto same = resolve_external_change(doc_, first.id, first.observed_hash);
  ASSERT_TRUE(same.has_value()) << same.error().text();
  EXPECT_FALSE(same->disk_is_own);
  EXPECT_EQ(same->observation, first);

  // Changed again since it was offered: the newer version becomes the held one.
  write_foreign_in_place(path_, "second\n");
  // The choice still matches the held version, so it passes the first check and is refused only
  // once the disk shows `second`.
  refused = resolve_external_change(doc_, first.id, first.observed_hash);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().text(), "rv:external-change");
  const ExternalObservation second = *doc_.held_observation;
  EXPECT_NE(second.id, first.id);
  EXPECT_EQ(second.observed_hash, base::sha256_text("second\n"));

  // Our own version is back: a fresh observation of what the disk holds; the held one stays.
  write_foreign_in_place(path_, sample_document_text());
  auto own = resolve_external_change(doc_, second.id, second.observed_hash);
  ASSERT_TRUE(own.has_value()) << own.error().text();
  EXPECT_TRUE(own->disk_is_own);
  EXPECT_THAT(own->observation.id, StartsWith("conflict-observation:"));
  // 21 characters of prefix and 16 hex digits make 37.
  EXPECT_EQ(own->observation.id.size(), std::string_view("conflict-observation:").size() + 16);
  EXPECT_NE(own->observation.id, second.id);
  EXPECT_EQ(own->observation.observed_hash, base::sha256_text(sample_document_text()));
  EXPECT_EQ(doc_.held_observation, second);
}

TEST_F(ConflictHoldTest, AnUnreadableFileIsNeverAVersionToResolve) {
  std::filesystem::remove(path_);
  // A directory at the path exists but cannot be read as a file, which yields `unreadable`.
  std::filesystem::create_directory(path_);
  auto held = observe_and_hold_conflict(doc_);
  ASSERT_TRUE(held.has_value() && held->has_value());
  ASSERT_EQ((*held)->observed_hash, "unreadable");
  // Id and hash match both the held version and the disk, so only the rule on `unreadable` can
  // refuse here.
  auto refused = resolve_external_change(doc_, (*held)->id, "unreadable");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().text(), "rv:external-change");
  EXPECT_EQ(doc_.held_observation, *held);
}

}  // namespace
}  // namespace scrivlane::store
