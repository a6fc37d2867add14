// What the post-commit effects of a transition speak in: the documents an effect names, the
// targets it applies to, its payload, what an application of it reports, and the adapter through
// which the effect planner and the effect runtime act on the rest of the application.
//
// An effect is identified across its attempts by its EffectKey (the transition's operation and
// the kind); an attempt by its key and a generation (1, then 2 for the one retry). The runtime
// hands every attempt an EffectAttemptContext, with which the adapter asks, immediately before it
// changes anything, whether the attempt is still the current one for its target
// (effect_still_admissible).
#pragma once

#include <compare>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "ipc/operation_id.h"

namespace scrivlane::lifecycle {

// The kinds of post-commit effect, in kind-number order. The name (effect_kind_name) is the wire
// name of the effect and the end of its worker thread's name.
enum class EffectKind : uint8_t {
  JournalFlush = 0,        // "journal-flush"
  WatcherBind = 1,         // "watcher-bind"
  WatcherUnbind = 2,       // "watcher-unbind"
  ApiContextPublish = 3,   // "api-context-publish"
  AssetScopeGrant = 4,     // "asset-scope-grant"
  DiscussionTeardown = 5,  // "discussion-teardown"
  OrphanInjectFlush = 6,   // "orphan-inject-flush"
};
inline constexpr size_t kEffectKindCount = 7;

std::string_view effect_kind_name(EffectKind kind);

// A document named by an effect: the document reference (the canonical source path under which
// the reference was issued), the source path as the document was opened, and its session
// (1..2^53-1).
struct EffectDocument {
  std::string document_ref;
  std::string source_path;
  uint64_t session = 0;
  friend bool operator==(const EffectDocument&, const EffectDocument&) = default;
};

// What an attempt applies to. A target always travels with a session number (EffectTargetValue):
// Session(s) with s, Path(r) with the session of the document r names, NoDocument with 0.
struct EffectTarget {
  struct Session {
    uint64_t session;  // value-initialised to 0 with the variant
    friend bool operator==(const Session&, const Session&) = default;
  };
  struct Path {
    std::string document_ref;
    friend bool operator==(const Path&, const Path&) = default;
  };
  struct NoDocument {
    friend bool operator==(const NoDocument&, const NoDocument&) = default;
  };
  std::variant<Session, Path, NoDocument> value;

  static EffectTarget session_of(uint64_t session) { return {Session{session}}; }
  static EffectTarget path_of(std::string document_ref) { return {Path{std::move(document_ref)}}; }
  static EffectTarget no_document() { return {NoDocument{}}; }
  friend bool operator==(const EffectTarget&, const EffectTarget&) = default;
};

// A target with its session: what a record is kept for and what a completed attempt reports.
struct EffectTargetValue {
  EffectTarget target;
  uint64_t session = 0;

  // Session(s) with s; Path(r) with `session`; NoDocument with 0.
  static EffectTargetValue of_session(uint64_t session) { return {EffectTarget::session_of(session), session}; }
  static EffectTargetValue of_path(std::string document_ref, uint64_t session) {
    return {EffectTarget::path_of(std::move(document_ref)), session};
  }
  static EffectTargetValue none() { return {EffectTarget::no_document(), 0}; }
  friend bool operator==(const EffectTargetValue&, const EffectTargetValue&) = default;
};

// The journal event kind a journal-flush writes: "open", "reload", "close".
enum class JournalPhase : uint8_t { Open = 0, Reload = 1, Close = 2 };
std::string_view journal_phase_name(JournalPhase phase);

// The payloads, one per kind.
struct JournalFlushPayload {
  EffectDocument document;
  ipc::OperationId operation;
  JournalPhase phase = JournalPhase::Open;
  friend bool operator==(const JournalFlushPayload&, const JournalFlushPayload&) = default;
};
struct WatcherBindPayload {
  EffectDocument document;  // the successor
  friend bool operator==(const WatcherBindPayload&, const WatcherBindPayload&) = default;
};
struct WatcherUnbindPayload {
  EffectDocument document;  // the outgoing document
  friend bool operator==(const WatcherUnbindPayload&, const WatcherUnbindPayload&) = default;
};
struct ApiContextPublishPayload {
  EffectDocument primary;
  std::optional<EffectDocument> successor;
  friend bool operator==(const ApiContextPublishPayload&, const ApiContextPublishPayload&) = default;
};
struct AssetScopeGrantPayload {
  EffectDocument document;  // the successor
  friend bool operator==(const AssetScopeGrantPayload&, const AssetScopeGrantPayload&) = default;
};
struct DiscussionTeardownPayload {
  EffectDocument document;  // the outgoing document
  friend bool operator==(const DiscussionTeardownPayload&, const DiscussionTeardownPayload&) = default;
};
struct OrphanInjectFlushPayload {
  EffectDocument document;  // the successor
  friend bool operator==(const OrphanInjectFlushPayload&, const OrphanInjectFlushPayload&) = default;
};

// One effect's payload; the alternative's index is its EffectKind.
struct EffectPayload {
  std::variant<JournalFlushPayload, WatcherBindPayload, WatcherUnbindPayload, ApiContextPublishPayload,
               AssetScopeGrantPayload, DiscussionTeardownPayload, OrphanInjectFlushPayload>
      value;

  EffectKind kind() const { return static_cast<EffectKind>(value.index()); }
  friend bool operator==(const EffectPayload&, const EffectPayload&) = default;
};

// What one application of an effect reports.
//  - Completed: the work is done for that target value, or there was nothing to do. When the
//    effect's document is no longer the open one, the target value is the open document's (or
//    NoDocument), not the attempt's own.
//  - Failed: the effect could not do its work (the cause is dropped here).
//  - NotRun: the attempt is no longer the admissible one for its target; nothing was changed.
struct EffectApplication {
  struct Completed {
    EffectTargetValue target;
    friend bool operator==(const Completed&, const Completed&) = default;
  };
  struct Failed {
    friend bool operator==(const Failed&, const Failed&) = default;
  };
  struct NotRun {
    friend bool operator==(const NotRun&, const NotRun&) = default;
  };
  std::variant<Completed, Failed, NotRun> value;

  static EffectApplication completed(EffectTargetValue target) { return {Completed{std::move(target)}}; }
  static EffectApplication failed() { return {Failed{}}; }
  static EffectApplication not_run() { return {NotRun{}}; }
  friend bool operator==(const EffectApplication&, const EffectApplication&) = default;
};

// An effect across its attempts: the transition's operation and the kind.
struct EffectKey {
  std::string client_run;
  uint64_t sequence = 0;
  EffectKind kind = EffectKind::JournalFlush;
  friend auto operator<=>(const EffectKey&, const EffectKey&) = default;
  friend bool operator==(const EffectKey&, const EffectKey&) = default;
};

class EffectRuntime;  // effect_runtime.h

// Handed to an attempt on its worker thread: the attempt's key and generation, and the runtime
// whose records say whether the attempt is still current.
struct EffectAttemptContext {
  EffectKey key;
  uint64_t generation = 1;
  std::shared_ptr<EffectRuntime> runtime;
};

// One attempt of an effect, called at most once, on the attempt's worker thread. It owns its copy
// of the payload and its share of the adapter. An exception escaping it is an attempt that ended
// without an outcome.
using EffectAttempt = std::function<EffectApplication(const EffectAttemptContext&)>;

// How the planner and the runtime act on the rest of the application. One shared adapter is built
// at setup and handed to the planner, which gives every attempt a share of it. It holds no lock
// and no state of its own; its operations may run on several threads at once.
class LifecycleEffectAdapter {
 public:
  virtual ~LifecycleEffectAdapter() = default;

  // Seals the discussions of the outgoing document's session, so that no pane of a leaving
  // document accepts further work. Runs on the transition's thread while DocState and the backend
  // gate are held, only when the transition has an outgoing document.
  virtual void apply_lifecycle_effect_discussions(const EffectDocument& outgoing) = 0;

  // Applies one planned effect; runs on the attempt's worker thread. Calls
  // effect_still_admissible with the attempt's own target value immediately before each change
  // it makes, and answers NotRun when that is false.
  virtual EffectApplication apply_lifecycle_effect(const EffectPayload& payload,
                                                   const EffectAttemptContext& context) = 0;
};

// True when the attempt of `context` is still the current one for `target`: its record exists,
// has the attempt's generation, is not stopped and is kept for this target and session. Takes the
// runtime's mutex briefly (a poisoned mutex is used all the same); hold no other effect lock.
bool effect_still_admissible(const EffectAttemptContext& context, const EffectTargetValue& target);

// Completed(target): what an effect answers when it finds another document, or none, open.
EffectApplication complete_for_target(const EffectAttemptContext& context, EffectTargetValue target);

}  // namespace scrivlane::lifecycle
