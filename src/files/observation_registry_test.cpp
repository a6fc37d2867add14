#include "files/observation_registry.h"

#include <sys/stat.h>
#include <unistd.h>

#include <limits>

#include <gtest/gtest.h>

#include "base/sha256.h"
#include "platform/fault_plan.h"
#include "platform/testing/temp_dir.h"

namespace scrivlane::files {
namespace {

using platform::testing::TempDir;

// The observation of a foreign version; fails the test on `own`.
ExternalObservation foreign(std::string_view path) {
  auto outcome = observe_external_version(path);
  EXPECT_TRUE(outcome.has_value());
  const auto* seen = outcome ? std::get_if<ExternalObservation>(&*outcome) : nullptr;
  EXPECT_NE(seen, nullptr) << "expected a foreign version at " << path;
  return seen ? *seen : ExternalObservation{};
}

bool own(std::string_view path) {
  auto outcome = observe_external_version(path);
  return outcome && std::holds_alternative<OwnVersion>(*outcome);
}

TEST(Observations, FirstObservationOfTheProcessAndItsTexts) {
  TempDir dir;
  std::string path = dir.write("doc.md", "foreign");
  set_observation_sequence_for_testing(0);
  ExternalObservation first = foreign(path);
  EXPECT_EQ(first.id, "conflict-observation:0000000000000001");
  EXPECT_EQ(first.sequence, 1u);
  EXPECT_EQ(first.observed_hash, base::sha256_text("foreign"));
  EXPECT_EQ(last_observation(path), first);
  EXPECT_EQ(read_disk_observation(path), base::sha256_text("foreign"));
  EXPECT_EQ(read_disk_observation(dir / "absent"), "missing");
  EXPECT_EQ(read_disk_observation(dir.path()), "unreadable");
}

// A write in flight is kept unhashed; its digest, once an answer names it, is that of its bytes,
// and the answer without a digest agrees with the one that has it.
TEST(Observations, SharedWritesInFlightAnswerWithTheDigestOfTheirBytes) {
  TempDir dir;
  std::string path = dir.write("doc.md", "before");
  record_written_witness(path, "before");
  auto bytes = std::make_shared<const std::string>("after");
  register_own_write(path, bytes);
  auto none = find_external_version(path);  // the witness
  ASSERT_TRUE(none.has_value());
  EXPECT_EQ(*none, std::nullopt);
  dir.write("doc.md", "after");
  auto seen = observe_external_version(path);
  ASSERT_TRUE(seen && std::holds_alternative<OwnVersion>(*seen));
  EXPECT_EQ(std::get<OwnVersion>(*seen).observed_hash, base::sha256_text("after"));
  none = find_external_version(path);
  ASSERT_TRUE(none.has_value());
  EXPECT_EQ(*none, std::nullopt);
  commit_own_write(path, *bytes);
  seen = observe_external_version(path);
  ASSERT_TRUE(seen && std::holds_alternative<OwnVersion>(*seen));
  EXPECT_EQ(std::get<OwnVersion>(*seen).observed_hash, base::sha256_text("after"));

  dir.write("doc.md", "foreign");
  auto found = find_external_version(path);
  ASSERT_TRUE(found && found->has_value());
  EXPECT_EQ(**found, foreign(path));  // the same observation, recorded once
  EXPECT_EQ((*found)->observed_hash, base::sha256_text("foreign"));
}

TEST(Observations, OwnVersionsAreWitnessOrWriteInFlight) {
  TempDir dir;
  std::string path = dir.write("doc.md", "loaded");
  record_written_witness(path, "loaded");
  EXPECT_TRUE(own(path));
  dir.write("doc.md", "loaded");  // another program wrote identical bytes
  EXPECT_TRUE(own(path));
  EXPECT_EQ(last_observation(path), std::nullopt);

  register_own_write(path, "saving");
  dir.write("doc.md", "saving");  // the rename of this process's write has happened
  EXPECT_TRUE(own(path));
  forget_own_write(path);
  EXPECT_FALSE(own(path));
}

TEST(Observations, IdsFollowTheLastForeignVersion) {
  TempDir dir;
  std::string path = dir.write("doc.md", "mine");
  record_written_witness(path, "mine");

  dir.write("doc.md", "A");
  ExternalObservation a1 = foreign(path);
  EXPECT_EQ(foreign(path), a1);  // seen twice: the same id
  dir.write("doc.md", "B");
  ExternalObservation b = foreign(path);
  EXPECT_EQ(b.sequence, a1.sequence + 1);
  dir.write("doc.md", "A");
  ExternalObservation a2 = foreign(path);  // only the last one is remembered
  EXPECT_NE(a2.id, a1.id);
  EXPECT_EQ(a2.observed_hash, a1.observed_hash);

  record_written_witness(path, "mine");  // a successful save forgets it
  EXPECT_EQ(last_observation(path), std::nullopt);
  ExternalObservation a3 = foreign(path);
  EXPECT_NE(a3.id, a2.id);
}

TEST(Observations, MissingAndUnreadableAreNeverOwn) {
  TempDir dir;
  std::string path = dir.write("doc.md", "mine");
  record_written_witness(path, "mine");
  ASSERT_EQ(::unlink(path.c_str()), 0);
  ExternalObservation gone = foreign(path);
  EXPECT_EQ(gone.observed_hash, "missing");
  EXPECT_EQ(foreign(path), gone);
  dir.write("doc.md", "foreign");
  ExternalObservation back = foreign(path);
  ASSERT_EQ(::unlink(path.c_str()), 0);
  ExternalObservation gone_again = foreign(path);
  EXPECT_EQ(gone_again.observed_hash, "missing");
  EXPECT_NE(gone_again.id, gone.id);
  EXPECT_NE(gone_again.id, back.id);

  // A file that exists but cannot be read, even with the witness's bytes.
  dir.write("doc.md", "mine");
  {
    platform::ScopedFaultPlan faults;
    faults.fail(platform::FileOp::Read, "doc.md", EACCES);
    EXPECT_EQ(foreign(path).observed_hash, "unreadable");
  }
  std::string folder = dir / "folder.md";
  ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
  EXPECT_EQ(foreign(folder).observed_hash, "unreadable");
}

TEST(Observations, UnknownPathIsForeignAndKeysReplaceBadUtf8) {
  TempDir dir;
  std::string path = dir.write("never.md", "anything");
  EXPECT_FALSE(own(path));
  // Two byte strings that differ only in invalid UTF-8 share one entry.
  std::string bad1 = dir.write("x\xff.md", "same");
  record_written_witness(dir / "x\xfe.md", "same");
  EXPECT_TRUE(own(bad1));
}

TEST(Observations, ExhaustedSequenceIsRefused) {
  TempDir dir;
  std::string path = dir.write("doc.md", "foreign");
  set_observation_sequence_for_testing(std::numeric_limits<uint64_t>::max());
  auto outcome = observe_external_version(path);
  set_observation_sequence_for_testing(100);
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().text(), "conflict observation sequence exhausted");
}

// The two halves of a check: the read records nothing, and the answer is the one the read
// would have given, whatever happened to the file or to the registry since (a write of this
// process registered in between still makes its bytes its own).
TEST(Observations, ReadThenAnswerIsTheCheckAtTheTimeOfTheRead) {
  TempDir dir;
  std::string path = dir.write("doc.md", "ours");
  record_written_witness(path, "ours");
  set_observation_sequence_for_testing(40);

  ExternalVersionRead clean = ExternalVersionRead::read(path);
  dir.write("doc.md", "theirs");
  auto none = std::move(clean).answer();
  ASSERT_TRUE(none.has_value());
  EXPECT_EQ(*none, std::nullopt);

  ExternalVersionRead dirty = ExternalVersionRead::read(path);
  EXPECT_EQ(last_observation(path), std::nullopt);
  dir.write("doc.md", "ours");
  auto seen = std::move(dirty).answer();
  ASSERT_TRUE(seen && seen->has_value());
  EXPECT_EQ((*seen)->sequence, 41u);
  EXPECT_EQ((*seen)->observed_hash, base::sha256_text("theirs"));
  EXPECT_EQ(last_observation(path), **seen);
  // The same foreign version found again keeps its observation, as a whole check does.
  dir.write("doc.md", "theirs");
  auto again = find_external_version(path);
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(*again, *seen);

  ExternalVersionRead raced = ExternalVersionRead::read(path);
  register_own_write(path, "theirs");
  auto own_now = std::move(raced).answer();
  ASSERT_TRUE(own_now.has_value());
  EXPECT_EQ(*own_now, std::nullopt);
  forget_own_write(path);
}

}  // namespace
}  // namespace scrivlane::files
