/*
 * Answers a page's hello by moving its registry entry from Delivered through Claiming to Active
 * and writing one JSON reply. The work is split into short locked steps: claim the entry and
 * lease, read the document, take a revision, activate, confirm and settle the published context,
 * then replay a held conflict. Because locks are released between these steps, the later ones
 * check again that the entry still belongs to this client. Where locks nest, the order is document
 * state, then takeover, then clients, and new code must keep to it.
 */
#include "client/client_hello.h"

#include <memory>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "base/json_writer.h"
#include "ipc/field_contract.h"
#include "ipc/operation_id.h"
#include "ipc/shell_event_emitter.h"
#include "store/doc_watcher.h"
#include "store/snapshot.h"

namespace scrivlane::client {

namespace {

constexpr int kReplayAttempts = 8;

base::SafeCounter g_bootstrap_revision{kBootstrapRevisionExhausted};

base::Result<std::string> read_takeover_id(const base::Json& value) {
  auto text = base::read_json_string(value);
  if (text && text->empty()) return base::fail(ipc::takeover_lease_empty_error());
  return text;
}

// Writes a whole object in value position, so the caller must have written a key just before.
void write_operation_id(base::JsonWriter& w, const ipc::OperationId& id) {
  w.begin_object().key("clientRun").string(id.client_run).key("sequence").uint(id.sequence).end_object();
}

// The state member of the reply, already decided before the bootstrap revision is taken.
struct HelloState {
  std::optional<ipc::OperationId> recovery;  // reconciling
  std::optional<std::string> snapshot_json;  // ready with a snapshot; closed when both are empty
};

// Keep the member order, since the tests compare whole reply texts. With revision 4, no open
// document and no lease the result is
// {"current":{"bootstrapRev":4,"state":{"tag":"ready","projection":{"tag":"closed"}}},"takeover":null}.
std::string write_hello_reply(uint64_t bootstrap_rev, const HelloState& state,
                              const std::optional<TakeoverLease>& lease) {
  base::JsonWriter w;
  w.begin_object().key("current").begin_object();
  w.key("bootstrapRev").uint(bootstrap_rev);
  w.key("state").begin_object();
  if (state.recovery) {
    w.key("tag").string("reconciling");
    w.key("recovery").begin_object().key("operation");
    write_operation_id(w, *state.recovery);
    w.end_object();
  } else {
    w.key("tag").string("ready");
    w.key("projection").begin_object();
    if (state.snapshot_json) {
      // The snapshot is already JSON text, so it goes in raw; written as a string it would arrive
      // quoted and escaped.
      w.key("tag").string("snapshot").key("snapshot").raw(*state.snapshot_json);
    } else {
      w.key("tag").string("closed");
    }
    w.end_object();
  }
  w.end_object();  // state
  w.end_object();  // current
  w.key("takeover");
  if (!lease) {
    w.null();
  } else {
    w.begin_object();
    w.key("id").string(lease->id);
    w.key("recoveryGeneration").uint(lease->recovery_generation);
    w.key("displacedRecords").begin_array();
    for (const auto& id : lease->displaced_records) {
      w.begin_object().key("operation");
      write_operation_id(w, id);
      w.end_object();
    }
    w.end_array();
    w.end_object();
  }
  w.end_object();
  return w.take();
}

// Of the observation only id and hash count, so a difference elsewhere in it does not cause
// another emission.
bool same_replay(const ConflictReplay& a, const ConflictReplay& b) {
  return a.session == b.session && a.document == b.document && a.observation.id == b.observation.id &&
         a.observation.observed_hash == b.observation.observed_hash;
}

}  // namespace

base::Result<ClientHelloPayload> read_client_hello_payload(const base::Json& value) {
  static const auto record = base::JsonRecord<ClientHelloPayload>::structure(
      "ClientHelloPayload", {base::json_member("clientRun", &ClientHelloPayload::client_run, ipc::read_client_run)});
  return record.read(value);
}

base::Result<ClientTakeoverAckPayload> read_client_takeover_ack_payload(const base::Json& value) {
  // The list order is also the position order of the array form, so swapping the members would
  // swap the two ids there.
  static const auto record = base::JsonRecord<ClientTakeoverAckPayload>::structure(
      "ClientTakeoverAckPayload",
      {base::json_member("clientRun", &ClientTakeoverAckPayload::client_run, ipc::read_client_run),
       base::json_member("takeover", &ClientTakeoverAckPayload::takeover, read_takeover_id)});
  return record.read(value);
}

std::optional<uint64_t> take_bootstrap_revision() { return g_bootstrap_revision.try_next(); }

void set_bootstrap_revision_for_testing(uint64_t next) { g_bootstrap_revision.set_next_for_testing(next); }

base::Result<std::optional<ConflictReplay>> replay_conflict_hold(store::DocState& doc_state) {
  auto slot = doc_state.lock();
  if (slot.was_poisoned()) return base::fail(std::string(store::kStateLockPoisoned));
  const store::OpenDocument* doc = slot->present();
  if (doc == nullptr || !doc->conflict_held) return std::optional<ConflictReplay>{};
  if (!doc->held_observation) return base::fail("conflict hold has no exact observation to replay");
  return std::optional<ConflictReplay>{ConflictReplay{doc->canonical_path, doc->session, *doc->held_observation}};
}

// Sends what it read, then reads again, and succeeds only when the new reading matches what was
// sent. If the hash changes from A to B during the first emission, B is sent as well and the next
// reading must still show B. The emission runs without the document lock, so such a change can
// happen during it.
base::Result<void> replay_unresolved_conflict(store::DocState& doc_state, ipc::EventEmitter& emitter) {
  auto first = replay_conflict_hold(doc_state);
  if (!first) return std::unexpected(std::move(first.error()));
  if (!*first) return {};
  ConflictReplay replay = std::move(**first);
  for (int attempt = 0; attempt < kReplayAttempts; ++attempt) {
    ipc::EmitOutcome sent = store::emit_external_change(emitter, replay.session, replay.document, replay.observation);
    if (sent.status == ipc::EmitOutcome::Status::Exhausted) {
      return base::fail(std::string(ipc::kEventSequenceExhausted));
    }
    if (sent.status == ipc::EmitOutcome::Status::EmitFailed) {
      return base::fail(fmt::format("failed to emit runtime event {}: {}", sent.event_seq,
                                    sent.error ? sent.error->text() : std::string()));
    }
    auto again = replay_conflict_hold(doc_state);
    if (!again) return std::unexpected(std::move(again.error()));
    // The page has already been sent a conflict that no longer exists, so this counts as a failure
    // and not as nothing to replay.
    if (!*again) return base::fail("conflict resolved while bootstrap replay was in flight");
    if (same_replay(**again, replay)) return {};
    replay = std::move(**again);
  }
  // Reached after eight emissions, each followed by a reading that differed from what had just
  // been sent.
  return base::fail("unresolved conflict did not stabilize during bootstrap replay");
}

std::expected<std::string, ipc::V2CommandError> client_hello(BootstrapClientRegistry& registry,
                                                             store::DocState& doc_state, PublishedContext& shared,
                                                             ipc::EventEmitter& emitter, std::string_view window_label,
                                                             std::string_view webview_label,
                                                             const ipc::CallerScope& caller,
                                                             const ClientHelloPayload& payload) {
  // The tests fix the order of the checks from here on: with a wrong resource and differing run
  // ids, for example, the answer is invalid-resource.
  auto key = ipc::require_main_window(window_label, webview_label);
  if (!key) return std::unexpected(std::move(key.error()));
  auto ui = ipc::require_ui_caller(caller);
  if (!ui) return std::unexpected(std::move(ui.error()));
  if (!std::holds_alternative<ipc::ResourceScope::App>((*ui)->resource.value)) {
    return std::unexpected(ipc::V2CommandError::invalid_resource());
  }
  const std::string& client_run = (*ui)->client_run;
  if (client_run != payload.client_run) return std::unexpected(ipc::V2CommandError::stale_client());

  // Claim, then the lease, under the takeover lock.
  std::shared_ptr<const ClientClaim> claim;
  std::optional<TakeoverLease> lease;
  HelloState state;
  {
    auto coordinator = registry.takeover.lock();
    {
      auto clients = registry.clients.lock();
      ClientEntry* entry = client_entry_for_webview(*clients, *key);
      if (entry == nullptr || entry->client_run != client_run) {
        return std::unexpected(ipc::V2CommandError::stale_client());
      }
      // Only the first hello of a delivered client creates a claim. A repeated one, with the entry
      // in Claiming or Active, shares the claim already there, so it does not invalidate a hello
      // that is still running.
      if (entry->state == ClientEntryState::Delivered) {
        entry->claim = std::make_shared<const ClientClaim>(ClientClaim{client_run, entry->generation});
        entry->state = ClientEntryState::Claiming;
      }
      claim = entry->claim;
    }
    if (TakeoverLease* held = takeover_lease_for_client(*coordinator, *key)) {
      held->claimed_by = client_run;
      lease = *held;
      // Picks the first operation still active, in the lease's order. With 1 aborted and 2
      // pending, the page is told to reconcile 2, while the lease in the reply still lists both.
      for (const auto& id : held->displaced_records) {
        if (operation_status_of(registry.journal, id).is_active()) {
          state.recovery = id;
          break;
        }
      }
    }
  }

  // An operation to reconcile replaces the document state in the reply, so no snapshot is built
  // then. Otherwise it is turned into text here, while the lock keeps the document from changing.
  if (!state.recovery) {
    auto slot = doc_state.lock();
    if (const store::OpenDocument* doc = slot->present()) {
      state.snapshot_json = store::build_document_snapshot(*doc).to_json();
    }
  }

  // A hello that fails after this point has used up its number, so revisions grow but may have
  // gaps.
  std::optional<uint64_t> bootstrap_rev = take_bootstrap_revision();
  if (!bootstrap_rev) {
    // An internal invariant that ordinary use cannot reach; answered as a fault of the body.
    return std::unexpected(ipc::V2CommandError::with_detail(
        "internal-panic", fmt::format("{}: {}", kClientHelloCommand, kBootstrapRevisionExhausted)));
  }

  // Activation: only while the entry still holds the very claim taken above.
  {
    auto coordinator = registry.takeover.lock();
    auto clients = registry.clients.lock();
    ClientEntry* entry = client_entry_for_webview(*clients, *key);
    // The claim is compared by pointer, and the local shared_ptr keeps the old object alive, so a
    // newer claim cannot reuse its address. The null test is needed because two null pointers
    // would compare equal.
    const bool unchanged = entry != nullptr && claim != nullptr && entry->claim == claim &&
                           entry->generation == claim->generation && entry->client_run == claim->client_run &&
                           entry->state != ClientEntryState::Delivered;
    if (!unchanged) return std::unexpected(ipc::V2CommandError::stale_client());
    entry->state = ClientEntryState::Active;
  }

  // Confirmation under DocState, and the published context.
  {
    // Held to the end of the block, so the session and path given to the published context still
    // belong to the open document; the path is passed as a pointer into it.
    auto slot = doc_state.lock();
    bool stale = false;
    {
      auto coordinator = registry.takeover.lock();
      stale = operation_client_is_stale(registry, *key, client_run);
    }
    if (stale) return std::unexpected(ipc::V2CommandError::stale_client());
    const store::OpenDocument* doc = slot->present();
    settle_context_for_hello(shared, doc ? std::optional<uint64_t>(doc->session) : std::nullopt,
                             doc ? &doc->canonical_path : nullptr, client_run);
  }

  // Runs after the locks above are released, since the replay takes the document lock itself. A
  // failure here leaves the client Active, and it can send the hello again.
  if (auto replayed = replay_unresolved_conflict(doc_state, emitter); !replayed) {
    return std::unexpected(ipc::V2CommandError::with_detail(
        "recovery-failed", "unresolved conflict replay failed: " + replayed.error().text()));
  }

  return write_hello_reply(*bootstrap_rev, state, lease);
}

ipc::CommandAnswer<std::string> v2_lifecycle_client_hello(const ipc::CommandContext& context,
                                                          const ipc::V2CommandEnvelope<ClientHelloPayload>& envelope) {
  auto registry = context.state<BootstrapClientRegistry>("registry");
  if (!registry) return std::unexpected(std::move(registry.error()));
  auto doc_state = context.state<store::DocState>("document");
  if (!doc_state) return std::unexpected(std::move(doc_state.error()));
  auto shared = context.state<PublishedContext>("shared");
  if (!shared) return std::unexpected(std::move(shared.error()));
  ipc::ShellEventEmitter emitter(context.app);
  return ipc::to_answer(client_hello(**registry, **doc_state, **shared, emitter, context.window_label,
                                     context.webview_label, envelope.caller, envelope.payload));
}

}  // namespace scrivlane::client
