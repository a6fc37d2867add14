/*
 * Checks three rules of the registry: a path is known only after it was issued, a second issue
 * keeps the first entry, and an entry's lock still works after its holder threw. Each test builds
 * its own registry, so nothing is shared through the process-wide one.
 */
#include "store/issued_document_registry.h"

#include <filesystem>
#include <fstream>
#include <stdexcept>

#include <gtest/gtest.h>

#include "store/testing/store_fixture.h"

namespace scrivlane::store {
namespace {

TEST(IssuedDocumentRegistryTest, RefusesAPathNeverIssuedEvenWhenTheFileExists) {
  testing::TempDir dir;
  std::string path = std::filesystem::canonical(dir.path()).string() + "/Book.md";
  std::ofstream(path) << "# Book\n";
  IssuedDocumentRegistry registry;
  auto found = registry.look_up(path);
  ASSERT_FALSE(found.has_value());
  EXPECT_EQ(found.error().text(), "rv:stale-document document reference was not issued by this backend");
  // With another path issued the map is no longer empty, so the next refusal comes from comparing
  // keys.
  registry.issue("/elsewhere/Other.md");
  EXPECT_FALSE(registry.look_up(path).has_value());
}

TEST(IssuedDocumentRegistryTest, FirstEntryAndItsLockStayForTheProcess) {
  IssuedDocumentRegistry registry;
  registry.issue("/docs/Book.md");
  auto first = registry.look_up("/docs/Book.md");
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ((*first)->reference_path, "/docs/Book.md");
  EXPECT_EQ((*first)->document_path, "/docs/Book.md");
  // Opening the same path again (and any later close) keeps the entry issued and unchanged.
  registry.issue("/docs/Book.md");
  auto again = registry.look_up("/docs/Book.md");
  ASSERT_TRUE(again.has_value());
  // Equal pointers show that the second issue kept the same object, and with it the same lock.
  EXPECT_EQ(again->get(), first->get());
  // Byte-for-byte keys: another spelling is not the issued document.
  EXPECT_FALSE(registry.look_up("/docs/Book.md/").has_value());
  EXPECT_FALSE(registry.look_up("/docs//Book.md").has_value());
}

TEST(IssuedDocumentRegistryTest, PoisonedEntryLockIsStillUsable) {
  IssuedDocumentRegistry registry;
  registry.issue("/docs/Book.md");
  auto entry = *registry.look_up("/docs/Book.md");
  // The exception unwinds through the held guard, and that is what marks the lock as poisoned.
  try {
    auto held = entry->lock.lock();
    throw std::runtime_error("writer failed");
  } catch (const std::runtime_error&) {
  }
  EXPECT_TRUE(entry->lock.is_poisoned());
  auto held = entry->lock.lock();
  EXPECT_TRUE(held.was_poisoned());
  EXPECT_TRUE(registry.find("/docs/Book.md") != nullptr);
}

}  // namespace
}  // namespace scrivlane::store
