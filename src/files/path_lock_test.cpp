/*
 * Checks that path_lock tells paths apart by their components and keeps each mutex after callers
 * drop it, and that sidecar_dir works a folder name out of the path text, without any file on
 * disk.
 */
#include "files/path_lock.h"

#include <gtest/gtest.h>

#include "files/sidecar.h"

namespace scrivlane::files {
namespace {

TEST(PathLock, OneMutexPerPathComparedByComponents) {
  // The handle is a temporary, yet the raw pointer stays usable for the comparisons below because
  // the registry holds its own reference.
  std::mutex* first = path_lock("/x/a.json").get();
  EXPECT_EQ(path_lock("/x//a.json").get(), first);
  EXPECT_EQ(path_lock("a/b/").get(), path_lock("a/./b").get());
  EXPECT_NE(path_lock("a/../b").get(), path_lock("b").get());
  EXPECT_NE(path_lock("/x/b.json").get(), first);
}

TEST(PathLock, EntryOutlivesItsLastHandle) {
  std::weak_ptr<std::mutex> weak;
  {
    PathMutex handle = path_lock("/outlives/a.json");
    weak = handle;
    // Declared after the handle, so it unlocks before that reference is dropped.
    std::lock_guard held(*handle);
  }
  EXPECT_FALSE(weak.expired());
  // Comparing with the old object proves the entry was not replaced by a fresh mutex.
  EXPECT_EQ(path_lock("/outlives/a.json"), weak.lock());
}

TEST(Sidecar, FolderNamedAfterTheStem) {
  struct Case {
    const char* document;
    std::optional<std::string> folder;
  } cases[] = {
      {"/docs/Book.md", "/docs/Book.rv"},
      {"/docs/archive.tar.md", "/docs/archive.tar.rv"},
      {"/docs/README", "/docs/README.rv"},
      {"/docs/.hidden", "/docs/.hidden.rv"},
      {"Book.md", "Book.rv"},
      {"/Book.md", "/Book.rv"},
      {"/docs/Book\xff.md", "/docs/Book\xEF\xBF\xBD.rv"},
      {"/", std::nullopt},
      {"", std::nullopt},
      {"/docs/..", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(sidecar_dir(c.document), c.folder) << c.document;
}

}  // namespace
}  // namespace scrivlane::files
