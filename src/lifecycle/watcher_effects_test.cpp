/*
 * Runs the four effects against an EffectWorld, which holds the shell, the managed states and the
 * means to admit an attempt and then supersede it. Each effect meets its own document, another
 * one, none at all and a superseded attempt. Because Completed can also mean that nothing was
 * changed, the tests look at the binding, the served context or the granted patterns as well as
 * the answer. Steps within a test build on each other: what one leaves behind is what the next
 * must keep or replace.
 */
#include "lifecycle/watcher_effects.h"

#include <filesystem>

#include <gtest/gtest.h>

#include "lifecycle/testing/effect_world.h"

namespace scrivlane::lifecycle {
namespace {

using testing::EffectWorld;

const EffectApplication kNotRun = EffectApplication::not_run();
const EffectApplication kFailed = EffectApplication::failed();
EffectApplication completed(EffectTargetValue v) { return EffectApplication::completed(std::move(v)); }

// The lock is a temporary that ends with this expression, so the caller can go straight on to an
// effect that takes the same lock.
bool has_binding(EffectWorld& w) { return w.doc_watcher->lock()->has_value(); }

// Waits for an external-change event that names `document`, for at most `timeout`. The event name
// is tested first, so the payload of other events is not searched for a document.
bool announced_for(EffectWorld& w, const std::string& document, std::chrono::milliseconds timeout) {
  return w.events->wait_for(
      [&](const ipc::testing::EmittedEvent& e) {
        return e.name == store::kExternalChangeEvent && e.json()["payload"]["document"] == document;
      },
      timeout);
}

// Admits a fresh attempt on every call, so a refusal cannot come from an earlier one. The stale
// case below calls apply_watcher_bind directly with a context it has superseded.
EffectApplication bind(EffectWorld& w, const EffectDocument& d) {
  return apply_watcher_bind(w.shell, w.events, {d},
                            w.admit(EffectKind::WatcherBind, EffectTargetValue::of_session(d.session)));
}

TEST(WatcherBind, AForeignWriteAfterTheBindIsAnnounced) {
  EffectWorld w;
  const EffectDocument d = w.current;
  ASSERT_EQ(bind(w, d), completed(EffectTargetValue::of_session(d.session)));
  // Ends the test if nothing was stored, because the next line reads through the optional.
  ASSERT_TRUE(has_binding(w));
  EXPECT_EQ((*w.doc_watcher->lock())->document_path, d.source_path);
  // The bind has already made its own check of the file, so zero events also shows that an
  // unchanged file is not announced.
  EXPECT_EQ(w.events->count(), 0u);  // the file is this process's own version
  // A rename puts a new file under the old name. A watch on the folder sees that, where one on the
  // file itself would stay with the replaced file.
  store::testing::write_foreign_by_rename(d.source_path, "# Changed elsewhere\n");
  EXPECT_TRUE(announced_for(w, d.source_path, std::chrono::seconds(10)));
  EXPECT_TRUE(w.doc_state->lock()->open()->conflict_held);
}

TEST(WatcherBind, ItsOwnFirstObservationReportsAChangeMadeBeforeTheBind) {
  EffectWorld w;
  const EffectDocument d = w.current;
  // No watch exists at this point, so no event can report the write; only the check at the end of
  // the bind can find it.
  store::testing::write_foreign_in_place(d.source_path, "# Written before the watch\n");
  ASSERT_EQ(bind(w, d), completed(EffectTargetValue::of_session(d.session)));
  // Reported by the bind itself, before it answered: no file-system event is awaited.
  EXPECT_TRUE(announced_for(w, d.source_path, std::chrono::milliseconds(0)));
}

// The link and its target lie in different folders, so a watch on the link's folder would miss the
// write made to the real file.
TEST(WatcherBind, ASymbolicLinkIsWatchedInItsTargetsFolder) {
  EffectWorld w;
  std::filesystem::create_directories(w.root + "/real");
  std::filesystem::create_directories(w.root + "/links");
  const EffectDocument real = w.open("real/Book.md");
  std::filesystem::create_symlink(real.source_path, w.root + "/links/Book.md");
  {
    // The block gives the lock back before the bind, which takes DocState itself and would
    // otherwise wait for this very thread.
    auto slot = w.doc_state->lock();
    slot->open()->source_path = w.root + "/links/Book.md";
  }
  // Must carry the link path just set on the open document. With the real path the source paths
  // would differ and nothing would be installed, yet the answer would be the same session value;
  // that is why the stored binding is checked too.
  const EffectDocument d{real.document_ref, w.root + "/links/Book.md", real.session};
  ASSERT_EQ(bind(w, d), completed(EffectTargetValue::of_session(d.session)));
  // The change check is given the path as opened; events are matched against the target.
  EXPECT_EQ((*w.doc_watcher->lock())->document_path, d.source_path);
  store::testing::write_foreign_by_rename(real.source_path, "# Elsewhere\n");
  // The event names the document by its reference, although the binding holds the link path.
  EXPECT_TRUE(announced_for(w, d.document_ref, std::chrono::seconds(10)));
}

TEST(WatcherBind, AnotherDocumentOpenOrAStaleAttemptKeepsTheWatcherInPlace) {
  EffectWorld w;
  const EffectDocument first = w.current;
  ASSERT_EQ(bind(w, first), completed(EffectTargetValue::of_session(first.session)));
  // Used only to compare addresses. A rebuilt watcher would also satisfy has_binding, while an
  // equal address shows that the old one was never taken out.
  const platform::FileWatcher* kept = (*w.doc_watcher->lock())->watcher.get();

  const EffectDocument second = w.open("Second.md");
  // A bind for the first document now finds the second open.
  EXPECT_EQ(bind(w, first), completed(EffectTargetValue::of_session(second.session)));
  EXPECT_EQ((*w.doc_watcher->lock())->watcher.get(), kept);

  // The document matches here, so NotRun can come only from the superseded attempt. That check
  // runs before the old binding is taken out, which is why the watcher is still in place
  // afterwards.
  auto context = w.admit(EffectKind::WatcherBind, EffectTargetValue::of_session(second.session));
  w.supersede(context);
  EXPECT_EQ(apply_watcher_bind(w.shell, w.events, {second}, context), kNotRun);
  EXPECT_EQ((*w.doc_watcher->lock())->watcher.get(), kept);

  // The same file in another session is another target.
  const EffectDocument again = w.open("Second.md");
  // Path and reference of `second` still match the open document, so the new session alone makes
  // the next bind answer for `again`.
  EXPECT_NE(again.session, second.session);
  EXPECT_EQ(bind(w, second), completed(EffectTargetValue::of_session(again.session)));

  w.close();
  EXPECT_EQ(bind(w, again), completed(EffectTargetValue::none()));
}

TEST(WatcherBind, AnUncanonicalisablePathFailsAndChangesNothing) {
  EffectWorld w;
  const EffectDocument d = w.current;
  {
    // The open document and the payload get the same missing path, so the failure cannot be put
    // down to a mismatch. It comes from resolving the path, before any lock is taken or binding
    // touched.
    auto slot = w.doc_state->lock();
    slot->open()->source_path = w.root + "/gone/Book.md";
  }
  EXPECT_EQ(bind(w, {d.document_ref, w.root + "/gone/Book.md", d.session}), kFailed);
  EXPECT_FALSE(has_binding(w));
}

TEST(WatcherUnbind, StopsTheWatchOnlyWhenNoDocumentIsOpen) {
  EffectWorld w;
  const EffectDocument d = w.current;
  ASSERT_EQ(bind(w, d), completed(EffectTargetValue::of_session(d.session)));
  auto unbind = [&](const EffectDocument& doc) {
    return apply_watcher_unbind(w.shell, {doc},
                                w.admit(EffectKind::WatcherUnbind, EffectTargetValue::of_session(doc.session)));
  };
  // Closed and opened again before the unbind ran: it changes nothing.
  const EffectDocument other = w.open("Other.md");
  // The answer names the document that is open now. The binding made for `d` stays, even though
  // `d` is no longer open.
  EXPECT_EQ(unbind(d), completed(EffectTargetValue::of_session(other.session)));
  EXPECT_TRUE(has_binding(w));

  w.close();
  // With nothing open the document check passes, so only the superseded attempt holds this call
  // back. The fresh attempt after it then finds the binding still there to take.
  auto stale = w.admit(EffectKind::WatcherUnbind, EffectTargetValue::of_session(d.session));
  w.supersede(stale);
  EXPECT_EQ(apply_watcher_unbind(w.shell, {d}, stale), kNotRun);
  EXPECT_TRUE(has_binding(w));
  EXPECT_EQ(unbind(d), completed(EffectTargetValue::of_session(d.session)));
  EXPECT_FALSE(has_binding(w));
}

TEST(ApiContextPublish, ServesTheOpenDocumentOrNullAndKeepsThePagesOwnPublication) {
  EffectWorld w;
  const EffectDocument d = w.current;
  const auto own = EffectTargetValue::of_path(d.document_ref, d.session);
  // The attempt is admitted for the path and session of the primary, the same value the effect
  // hands to its admission check. The watcher effects use a session value instead.
  auto publish = [&](const EffectDocument& primary, std::optional<EffectDocument> successor) {
    const auto target = EffectTargetValue::of_path(primary.document_ref, primary.session);
    return apply_api_context_publish(w.shell, {primary, successor}, w.admit(EffectKind::ApiContextPublish, target));
  };
  // An older page's publication of another document is forgotten.
  w.context->lock()->publication = client::ContextPublication{"/old.md", "run-a", "N1", 99, 4};
  // The record differs from `d` in both path and session, 99 being no match, so it is dropped and
  // only "doc" is served.
  EXPECT_EQ(publish(d, d), completed(own));
  EXPECT_EQ(w.context->lock()->served, (nlohmann::json{{"doc", d.document_ref}}));
  EXPECT_FALSE(w.context->lock()->publication.has_value());

  // The page published for this document and session already: its node stays.
  w.context->lock()->publication = client::ContextPublication{d.document_ref, "run-b", "N2", d.session, 1};
  w.context->lock()->served = nlohmann::json{{"doc", d.document_ref}, {"node", "N2"}};
  // Path and session of the record both match now. Writing the context again would lose the node
  // and leave "doc" alone.
  EXPECT_EQ(publish(d, d), completed(own));
  EXPECT_EQ(w.context->lock()->served, (nlohmann::json{{"doc", d.document_ref}, {"node", "N2"}}));

  // Another document is open: nothing changes.
  const EffectDocument other = w.open("Other.md");
  EXPECT_EQ(publish(d, d), completed(EffectTargetValue::of_path(other.document_ref, other.session)));
  EXPECT_EQ(w.context->lock()->served, (nlohmann::json{{"doc", d.document_ref}, {"node", "N2"}}));

  // Nothing open: a successor finds no document; a close serves {"doc": null}, unless stale.
  w.close();
  // The successor says a document should be open, so this is not taken for a close and the
  // publication stays.
  EXPECT_EQ(publish(d, d), completed(EffectTargetValue::none()));
  EXPECT_TRUE(w.context->lock()->publication.has_value());
  auto stale = w.admit(EffectKind::ApiContextPublish, own);
  w.supersede(stale);
  EXPECT_EQ(apply_api_context_publish(w.shell, {d, std::nullopt}, stale), kNotRun);
  EXPECT_TRUE(w.context->lock()->publication.has_value());
  // The world is as closed as before, but this time the successor is absent and the attempt fresh;
  // only the two together clear the context.
  EXPECT_EQ(publish(d, std::nullopt), completed(own));
  EXPECT_EQ(w.context->lock()->served, (nlohmann::json{{"doc", nullptr}}));
  EXPECT_FALSE(w.context->lock()->publication.has_value());
}

TEST(AssetScopeGrant, GrantsTheDocumentsFolderOnceAndNothingAtTheRoot) {
  EffectWorld w;
  const EffectDocument d = w.current;
  const auto own = EffectTargetValue::of_path(d.document_ref, d.session);
  auto grant = [&](const EffectDocument& doc) {
    return apply_asset_scope_grant(
        w.shell, {doc},
        w.admit(EffectKind::AssetScopeGrant, EffectTargetValue::of_path(doc.document_ref, doc.session)));
  };
  EXPECT_EQ(grant(d), completed(own));
  // One pattern for the folder and everything below it. Later steps count against this single
  // entry.
  EXPECT_EQ(w.shell.file_access_patterns(), std::vector<std::string>{w.root + "/**"});

  auto stale = w.admit(EffectKind::AssetScopeGrant, own);
  w.supersede(stale);
  EXPECT_EQ(apply_asset_scope_grant(w.shell, {d}, stale), kNotRun);

  // A refusal by the shell must surface as Failed, unlike the root case below, where no grant is
  // tried and the answer is Completed.
  w.shell.set_file_access_fails(true);
  EXPECT_EQ(grant(d), kFailed);
  w.shell.set_file_access_fails(false);

  // A document directly in the root folder grants nothing.
  store::OpenDocument at_root = *w.doc_state->lock()->open();
  at_root.source_path = "/Book.md";
  at_root.canonical_path = "/Book.md";
  // Both paths now name the root-level file while the session stays that of `d`, so the payload
  // matches and the root test itself is reached.
  w.doc_state->lock()->set_open(at_root);
  EXPECT_EQ(grant({"/Book.md", "/Book.md", d.session}), completed(EffectTargetValue::of_path("/Book.md", d.session)));
  // Still the one pattern from the first grant, which shows that the Completed answer above
  // granted nothing.
  EXPECT_EQ(w.shell.file_access_patterns().size(), 1u);

  // Another document open; none open.
  EXPECT_EQ(grant(d), completed(EffectTargetValue::of_path("/Book.md", d.session)));
  w.close();
  EXPECT_EQ(grant(d), completed(EffectTargetValue::none()));
}

TEST(WatcherAndContextEffects, FailWhenTheirStatesAreNotManaged) {
  platform::testing::FakeShell bare;
  auto events = std::make_shared<ipc::testing::RecordingEmitter>();
  auto runtime = std::make_shared<EffectRuntime>();
  // One context with the watcher-bind kind serves all four calls, because each effect looks up its
  // states before it consults the attempt. The emitter is real, so the bind's failure comes from
  // the missing states and not from a null emitter.
  const EffectAttemptContext context{{"run", 1, EffectKind::WatcherBind}, 1, runtime};
  const EffectDocument d{"/d/a.md", "/d/a.md", 1};
  EXPECT_EQ(apply_watcher_bind(bare, events, {d}, context), kFailed);
  EXPECT_EQ(apply_watcher_unbind(bare, {d}, context), kFailed);
  EXPECT_EQ(apply_api_context_publish(bare, {d, d}, context), kFailed);
  EXPECT_EQ(apply_asset_scope_grant(bare, {d}, context), kFailed);
}

TEST(EffectDocumentIsOpen, ComparesSessionReferenceBytesAndSourcePathComponents) {
  store::OpenDocument open;
  open.session = 3;
  open.canonical_path = "/d/a.md";
  // The "." component is ignored when source paths are compared, so this path equals both /d/a.md
  // and /d//a.md.
  open.source_path = "/d/./a.md";
  EXPECT_TRUE(effect_document_is_open({"/d/a.md", "/d/a.md", 3}, open));
  EXPECT_TRUE(effect_document_is_open({"/d/a.md", "/d//a.md", 3}, open));
  // The doubled slash that passed as a source path fails as a reference, which must match byte for
  // byte.
  EXPECT_FALSE(effect_document_is_open({"/d//a.md", "/d/a.md", 3}, open));
  EXPECT_FALSE(effect_document_is_open({"/d/a.md", "/d/a.md", 4}, open));
  EXPECT_FALSE(effect_document_is_open({"/d/a.md", "/e/a.md", 3}, open));
  EXPECT_EQ(open_document_target(&open), EffectTargetValue::of_session(3));
  EXPECT_EQ(open_document_target(nullptr), EffectTargetValue::none());
}

}  // namespace
}  // namespace scrivlane::lifecycle
