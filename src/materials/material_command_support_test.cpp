/*
 * Checks the three helpers directly, without running a command. The title test loads a small
 * document from text, the trimming test needs only strings, and the client test builds a registry
 * by hand and changes it step by step, so its assertions depend on their order.
 */
#include "materials/material_command_support.h"

#include <memory>
#include <stdexcept>

#include <gtest/gtest.h>

#include "store/doc_state.h"

namespace scrivlane::materials {
namespace {

TEST(MaterialCommandSupport, AnchorTitleOf) {
  const std::string text =
      "# Book <!-- rv:01HZZZZZZZZZZZZZZZZZZZZZ0A -->\n"
      "## 第一章 One <!-- rv:01HZZZZZZZZZZZZZZZZZZZZZ0B -->\n";
  // Two headings, each with its id in a trailing marker; the second title mixes scripts to show
  // that it comes back whole.
  auto loaded = store::load_document_model("/d/Book.md", "/d/Book.md", text);
  ASSERT_TRUE(loaded);
  const document::Document& model = loaded->doc.model;
  EXPECT_EQ(*anchor_title_of(model, "01HZZZZZZZZZZZZZZZZZZZZZ0B"), "第一章 One");
  // The top heading is found under the id "root", and its title comes without the marker.
  EXPECT_EQ(*anchor_title_of(model, "root"), "Book");
  EXPECT_EQ(anchor_title_of(model, "01HZZZZZZZZZZZZZZZZZZZZZ0C").error().text(), "the anchor node no longer exists");
  EXPECT_EQ(anchor_title_of(model, "").error().text(), "the anchor node no longer exists");
}

TEST(MaterialCommandSupport, TrimOptionalText) {
  using O = std::optional<std::string>;
  EXPECT_EQ(trim_optional_text(std::nullopt), std::nullopt);
  EXPECT_EQ(trim_optional_text(O("")), std::nullopt);
  EXPECT_EQ(trim_optional_text(O(" \t\r\n\u00A0\u3000")), std::nullopt);  // Unicode white space too
  EXPECT_EQ(trim_optional_text(O("\u2003 a \n b\u3000")), "a \n b");      // inner white space stays
  // Takes the path where trimming removes nothing and the input itself is returned.
  EXPECT_EQ(trim_optional_text(O("kept")), "kept");
  EXPECT_EQ(trim_optional_text(O("\u200Bx")), "\u200Bx");  // a zero-width space is not White_Space
}

TEST(MaterialCommandSupport, ClientIsStaleLockedEvenWithThePoisonedOuterLock) {
  client::BootstrapClientRegistry registry;
  const client::ClientKey main{"main", "main"};
  const std::string run = "1:01J00000000000000000000000";
  EXPECT_TRUE(client_is_stale_locked(registry, main, run));  // no entry
  {
    // The block releases the clients lock before the checks below begin.
    auto clients = registry.clients.lock();
    auto claim = std::make_shared<const client::ClientClaim>(client::ClientClaim{run, 1});
    clients->entries[main] = client::ClientEntry{client::ClientEntryState::Active, claim, run, 1};
  }
  EXPECT_FALSE(client_is_stale_locked(registry, main, run));
  // Key and run must both match: here the key is right and the run differs, and on the next line
  // the reverse.
  EXPECT_TRUE(client_is_stale_locked(registry, main, "1:01J00000000000000000000001"));
  EXPECT_TRUE(client_is_stale_locked(registry, client::ClientKey{"main", "other"}, run));

  // A holder of the takeover lock that failed leaves it poisoned; the check still runs under it.
  try {
    auto takeover = registry.takeover.lock();
    throw std::runtime_error("failed under the lock");
  } catch (const std::runtime_error&) {
  }
  ASSERT_TRUE(registry.takeover.is_poisoned());
  EXPECT_FALSE(client_is_stale_locked(registry, main, run));
  EXPECT_TRUE(registry.takeover.try_lock().has_value());  // released again

  // Only the state changes. Claim and run still match, yet the client counts as stale, so a
  // matching run is not enough while the entry is Claiming.
  registry.clients.lock()->entries[main].state = client::ClientEntryState::Claiming;
  EXPECT_TRUE(client_is_stale_locked(registry, main, run));
}

}  // namespace
}  // namespace scrivlane::materials
