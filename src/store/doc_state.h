// The one open document and the slot that holds it.
//
// `DocState` is the managed state every command, transition, the snapshot delivery thread and the
// emergency save lock. It guards one `DocumentSlot`: Empty, Open (an `OpenDocument`), or
// TransitionInProgress. While a lifecycle transition prepares the successor, the marked slot keeps
// the token that marked it and the outgoing record as it was when marked; the transition step
// works on its own copy of that record (it may save it or record a conflict in it) and hands the
// copy back if the transition aborts. Readers may still look at the marked record (its session,
// paths, conflict and model); editing operations refuse a marked slot with
// "rv:transition-in-progress".
//
// Lock order: the transition backend's gate, then `DocState`, then the file-observation
// registry; `DocWatcher` comes before `DocState`; `DocState` comes before the snapshot delivery
// lock. A poisoned `DocState` is reported by commands as "state lock poisoned".
//
// Nothing here is thread-safe on its own: callers hold the `DocState` lock for the whole of any
// operation that reads or changes an `OpenDocument`, except the transition step, which owns its
// record.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/error.h"
#include "base/id_source.h"
#include "base/poison_mutex.h"
#include "base/safe_counter.h"
#include "base/sha256.h"
#include "document/model.h"
#include "files/observation_registry.h"
#include "store/undo_history.h"

namespace scrivlane::store {

inline constexpr std::string_view kUntitledRootTitle = "untitled";
inline constexpr std::string_view kStateLockPoisoned = "state lock poisoned";
inline constexpr std::string_view kRevisionExhausted = "model revision exhausted";

// One load of a document: 1 to 2^53-1, never reused within a process.
using DocumentSession = uint64_t;
// Identifies which lifecycle transition marked the slot (drawn by the transition backend).
using TransitionToken = uint64_t;

// A version of the document file this process did not write (id, observedHash, sequence).
using files::ExternalObservation;

inline constexpr std::string_view kSessionExhausted = "document session exhausted";

// The next session from the process-wide counter (first value 1), or kSessionExhausted once
// 2^53-1 has been given. Atomic.
base::Result<DocumentSession> next_document_session();

// True when `session` lies in 1..2^53-1.
inline bool is_valid_session(uint64_t session) { return session >= 1 && session <= base::kMaxSafeInteger; }

// One material's unsaved edits as the core keeps them for a recovery bundle. Ordered by id, then
// note, title and cite (the order bundles list them in).
struct RescueEntry {
  std::string id;
  std::optional<std::string> note;
  std::optional<std::string> title;
  std::optional<std::string> cite;

  friend auto operator<=>(const RescueEntry&, const RescueEntry&) = default;
};

// The open document's record of its last verified recovery bundle.
struct RecoveryCheckpoint {
  std::string document_path;
  std::string materials_path;
  std::vector<RescueEntry> materials;
  std::optional<std::string> payload_digest;
  base::Sha256Bytes document_digest{};   // of the bundle's document file as read back
  base::Sha256Bytes materials_digest{};  // of the bundle's materials file as read back
  uint64_t revision = 0;                 // the document revision the bundle holds

  friend bool operator==(const RecoveryCheckpoint&, const RecoveryCheckpoint&) = default;
};

// The open document. The text last written or read is not kept here: it is the witness of the
// file-observation registry under `canonical_path`.
struct OpenDocument {
  // The path in the form it was opened or created with.
  std::string source_path;
  // The canonical absolute path: the document reference, the registry key, the sidecar's base.
  std::string canonical_path;
  // The file stem of the source path, or "untitled"; the root title of every parse.
  std::string root_title;
  std::deque<UndoEntry> undo;   // oldest first, at most kUndoLimit entries
  std::vector<UndoEntry> redo;  // newest last
  // The foreign version of the file held as a conflict (set together with conflict_held).
  std::optional<ExternalObservation> held_observation;
  std::optional<RecoveryCheckpoint> recovery_checkpoint;
  document::Document model;
  DocumentSession session = 0;
  // 1 after a load, raised by one by every change of the model.
  uint64_t revision = 1;
  // The model differs from what was last written to or read from the file.
  bool dirty = false;
  // The loaded text was repaired and should be written back although nothing was edited.
  bool needs_save = false;
  // A foreign version of the file is held as a conflict.
  bool conflict_held = false;
};

// A slot claimed by a lifecycle transition: who claimed it and the outgoing record.
struct TransitionInProgress {
  TransitionToken token = 0;
  OpenDocument doc;
};

// The three states of the slot.
class DocumentSlot {
 public:
  struct Empty {};

  DocumentSlot() = default;
  DocumentSlot(OpenDocument doc) : state_(std::move(doc)) {}            // NOLINT: an open slot
  DocumentSlot(TransitionInProgress mark) : state_(std::move(mark)) {}  // NOLINT: a marked slot

  bool is_empty() const { return std::holds_alternative<Empty>(state_); }
  // The open record, or null (Empty or marked).
  OpenDocument* open() { return std::get_if<OpenDocument>(&state_); }
  const OpenDocument* open() const { return std::get_if<OpenDocument>(&state_); }
  // The transition mark, or null.
  const TransitionInProgress* transition() const { return std::get_if<TransitionInProgress>(&state_); }
  TransitionInProgress* transition() { return std::get_if<TransitionInProgress>(&state_); }
  // The record of an Open or marked slot (a document being replaced still counts as present);
  // null when Empty. Only readers may use a marked record.
  const OpenDocument* present() const;
  OpenDocument* present();

  // The session of the open or marked document; none when Empty.
  std::optional<DocumentSession> session() const;
  // The canonical path of the open or marked document; null when Empty.
  const std::string* canonical_path() const;

  // Marks an Open slot for the transition `token` and hands a copy of its record to the caller
  // (the record stays in the marked slot). An Empty slot stays Empty and yields none. A slot
  // already marked: "rv:transition-in-progress", the slot unchanged.
  base::Result<std::optional<OpenDocument>> mark_transition(TransitionToken token);
  // Returns a marked slot to Open with its own record (the mark is cleared); other slots stay.
  void clear_mark();

  // Replaces the whole slot.
  void set_empty() { state_ = Empty{}; }
  void set_open(OpenDocument doc) { state_ = std::move(doc); }

 private:
  std::variant<Empty, OpenDocument, TransitionInProgress> state_;
};

// The managed state: one poisonable mutex around the slot, created Empty.
class DocState : public base::PoisonMutex<DocumentSlot> {
 public:
  // Locks for a command: the guard, or "state lock poisoned" when an earlier holder unwound
  // through an exception.
  base::Result<Guard> lock_for_command();
};

// The record a command may edit: the open record, "rv:transition-in-progress" for a marked slot,
// and `empty_error` (a text such as "rv:stale-document") for an Empty one.
base::Result<OpenDocument*> editable_document(DocumentSlot& slot, std::string_view empty_error);

// The root title of a source path: its file stem (name without its last extension; bytes that
// are not UTF-8 replaced by U+FFFD), or "untitled" when the path has no file name.
std::string root_title_for_path(std::string_view source_path);

// A new record loaded from `text` (the file of a new document): parsed with heading
// normalisation, roles adopted, epi values normalised, `rewritten` and `roles_repaired`
// cleared; new session, revision 1, clean. Also answers the model rendered back to text, which
// the caller writes to the file. `ids` supplies fresh node ids (ULIDs by default). Fails only
// when the sessions are exhausted.
struct LoadedModel {
  OpenDocument doc;
  std::string text;
};
base::Result<LoadedModel> load_document_model(std::string_view canonical_path, std::string_view source_path,
                                              std::string_view text, const base::IdSource& ids = {});

// Raises the revision by one, or refuses with "model revision exhausted" (record unchanged) when
// it is already 2^53-1.
base::Result<void> bump_revision(OpenDocument& doc);

// The node with that id, or null.
const document::Node* find_node(const document::Document& doc, std::string_view id);

// True when (session, canonical path) names `doc`: equal session, canonical paths equal byte for
// byte.
bool document_ref_matches(const OpenDocument& doc, DocumentSession session, std::string_view canonical_path);

}  // namespace scrivlane::store
