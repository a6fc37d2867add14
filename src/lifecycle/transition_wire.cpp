/*
 * Turns operation ids, transition outcomes and operation statuses into JSON text. Each variant
 * becomes one object whose `kind` or `tag` names the alternative held, followed by the members of
 * that alternative. A status can nest an outcome, a committed outcome nests a disposition, and a
 * disposition can nest receipt subjects and a bundle. They all write into one JsonWriter passed
 * down by reference, so a caller writes the key first and the function called then adds exactly
 * one complete value.
 */
#include "lifecycle/transition_wire.h"

#include "base/canonical_json.h"

namespace scrivlane::lifecycle {

namespace {

using client::OutgoingDisposition;
using client::ReceiptSubject;

// Writes null for an absent number instead of dropping the member, so the key is in the output
// either way and must already have been written by the caller.
void optional_uint(base::JsonWriter& w, const std::optional<uint64_t>& v) {
  if (v) {
    w.uint(*v);
  } else {
    w.null();
  }
}

// A held value: compact, object members in name byte order.
void held_value(base::JsonWriter& w, const nlohmann::json& value) { w.raw(base::canonical_json_text(value)); }

// The views point at string literals and stay valid after the call. A value that no case names
// gives an empty text.
std::string_view sink_name(client::ReceiptSink sink) {
  switch (sink) {
    case client::ReceiptSink::Source:
      return "source";
    case client::ReceiptSink::ExactSidecar:
      return "exact-sidecar";
    case client::ReceiptSink::PendingInjectLedger:
      return "pending-inject-ledger";
    case client::ReceiptSink::VerifiedRecovery:
      return "verified-recovery";
  }
  return "";
}

void write_subject(base::JsonWriter& w, const ReceiptSubject& subject) {
  w.begin_object();
  std::visit(
      [&](const auto& s) {
        using K = std::decay_t<decltype(s)>;
        // Branches not taken are discarded for each alternative, which lets every branch name
        // members that only its own type has. A plain if would not compile here.
        if constexpr (std::is_same_v<K, ReceiptSubject::Body>) {
          w.key("kind").string("body").key("node").string(s.node).key("revision").uint(s.revision);
        } else if constexpr (std::is_same_v<K, ReceiptSubject::Title>) {
          w.key("kind").string("title").key("node").string(s.node).key("revision").uint(s.revision);
        } else if constexpr (std::is_same_v<K, ReceiptSubject::Material>) {
          w.key("kind").string("material").key("id").string(s.id);
          w.key("field").string(store::material_field_name(s.field)).key("revision").uint(s.revision);
        } else if constexpr (std::is_same_v<K, ReceiptSubject::Discussion>) {
          w.key("kind").string("discussion").key("id").string(s.id).key("revision").uint(s.revision);
        } else {
          // Takes whatever alternative is not named above, so a type added to the variant needs
          // its own branch unless it too has `ticket` and `payload_hash`.
          w.key("kind").string("inject").key("ticket").string(s.ticket).key("payloadHash").string(s.payload_hash);
        }
      },
      subject.value);
  w.end_object();
}

void write_bundle(base::JsonWriter& w, const client::RecoveryBundle& b) {
  w.begin_object()
      .key("documentPath")
      .string(b.document_path)
      .key("materialsPath")
      .string(b.materials_path)
      .end_object();
}

void write_disposition(base::JsonWriter& w, const OutgoingDisposition& disposition) {
  w.begin_object();
  std::visit(
      [&](const auto& d) {
        using K = std::decay_t<decltype(d)>;
        if constexpr (std::is_same_v<K, OutgoingDisposition::NoOutgoing>) {
          w.key("kind").string("no-outgoing");
        } else if constexpr (std::is_same_v<K, OutgoingDisposition::FollowedDisk>) {
          w.key("kind").string("followed-disk").key("outgoing").uint(d.outgoing);
          // Opens a nested object that the next statement closes; the outer object stays open
          // until the visit is over.
          w.key("observation").begin_object().key("conflict").string(d.conflict);
          w.key("observedHash").string(d.observed_hash).end_object();
        } else if constexpr (std::is_same_v<K, OutgoingDisposition::Preserved>) {
          w.key("kind").string("preserved").key("receipt").begin_object();
          w.key("document").begin_object();
          w.key("session").uint(d.document.session).key("modelRevision").uint(d.document.model_revision);
          w.key("contentHash").string(d.document.content_hash);
          // Only Source is tested, so any other document sink is written as "verified-recovery".
          w.key("sink").string(d.document.sink == client::DocumentSink::Source ? "source" : "verified-recovery");
          w.end_object();
          w.key("materials").begin_array();
          for (const auto& m : d.materials) {
            w.begin_object().key("subject");
            write_subject(w, m.subject);
            w.key("sink").string(sink_name(m.sink)).end_object();
          }
          w.end_array();
          w.key("recoveryBundle");
          // A preserved receipt has `recoveryBundle` in every case, with null when there is none.
          // The discard branch below leaves the key out instead, so whoever reads the output has
          // to handle both.
          if (d.recovery_bundle) {
            write_bundle(w, *d.recovery_bundle);
          } else {
            w.null();
          }
          w.end_object();
        } else {
          w.key("kind").string("authorized-discard");
          // Anything but TakeDisk is written as "replace-current-path", so a further authority
          // would need its own text here.
          w.key("authority")
              .string(d.authority == client::DiscardAuthority::TakeDisk ? "take-disk" : "replace-current-path");
          w.key("carriedForward").begin_array();
          for (const auto& c : d.carried_forward) {
            w.begin_object().key("materialId").string(c.material_id).key("field").string(c.field);
            w.key("value").string(c.value).key("revision").uint(c.revision).key("valueHash").string(c.value_hash);
            w.key("from").uint(c.from).key("to").uint(c.to).end_object();
          }
          w.end_array();
          // The key is written inside the test, because a key without a value would leave the
          // object malformed.
          if (d.recovery_bundle) {
            w.key("recoveryBundle");
            write_bundle(w, *d.recovery_bundle);
          }
        }
      },
      disposition.value);
  w.end_object();
}

}  // namespace

// These are the same spellings the request reader accepts as target kinds, such as "exit-normal",
// so an action goes out under the name it came in with. Changing one side alone would break that
// match.
std::string_view transition_action_name(store::TransitionAction action) {
  switch (action) {
    case store::TransitionAction::Open:
      return "open";
    case store::TransitionAction::Create:
      return "create";
    case store::TransitionAction::Reload:
      return "reload";
    case store::TransitionAction::Close:
      return "close";
    case store::TransitionAction::ExitNormal:
      return "exit-normal";
    case store::TransitionAction::RestartUpdate:
      return "restart-update";
  }
  return "";
}

// Uses the member names of the object form in requests, so run "1:x" with sequence 1 becomes
// {"clientRun":"1:x","sequence":1}.
void write_operation_id(base::JsonWriter& w, const ipc::OperationId& id) {
  w.begin_object().key("clientRun").string(id.client_run).key("sequence").uint(id.sequence).end_object();
}

void write_transition_outcome(base::JsonWriter& w, const client::TransitionOutcome& outcome) {
  w.begin_object();
  if (const auto* a = std::get_if<client::TransitionOutcome::Aborted>(&outcome.value)) {
    w.key("tag").string("aborted").key("stage").string(store::transition_stage_name(a->stage));
    w.key("outgoing");
    optional_uint(w, a->outgoing);
    w.key("error").begin_object().key("code").string(a->code);
    // `detail` and `data` are left out when absent, unlike `outgoing` above, which is written as
    // null.
    if (a->detail) w.key("detail").string(*a->detail);
    if (a->data) {
      w.key("data");
      held_value(w, *a->data);
    }
    w.end_object();
  } else {
    // Reached for anything that is not aborted; std::get throws if the variant holds something
    // other than Committed, so another alternative has to be handled before this line.
    const auto& c = std::get<client::TransitionOutcome::Committed>(outcome.value);
    w.key("tag").string("committed").key("action").string(transition_action_name(c.action));
    w.key("current");
    optional_uint(w, c.current);
    w.key("disposition");
    write_disposition(w, c.disposition);
    w.key("warnings").begin_array();
    // With no warnings the loop adds nothing and the member is an empty array, not a missing one.
    for (const auto& warning : c.warnings) {
      w.begin_object().key("code").string(warning.code);
      if (warning.effect) w.key("effect").string(*warning.effect);
      if (warning.detail) w.key("detail").string(*warning.detail);
      if (warning.data) {
        w.key("data");
        held_value(w, *warning.data);
      }
      w.end_object();
    }
    w.end_array();
  }
  w.end_object();
}

// Appends to `out` and keeps what it already holds. The text is finished in a separate writer
// first, so an exception during writing leaves `out` unchanged.
void transition_outcome_to_json(const client::TransitionOutcome& outcome, std::string& out) {
  base::JsonWriter w;
  w.reserve(128);
  write_transition_outcome(w, outcome);
  out += w.text();
}

std::string transition_outcome_text(const client::TransitionOutcome& outcome) {
  base::JsonWriter w;
  w.reserve(128);
  write_transition_outcome(w, outcome);
  return w.take();
}

void transition_status_to_json(const client::OperationStatus& status, std::string& out) {
  using S = client::OperationStatus;
  base::JsonWriter w;
  const auto* core = std::get_if<S::CommittedCore>(&status.value);
  // The projection is copied in whole and can outweigh the rest, so its size plus 96 for the
  // surrounding members is reserved: 5000 bytes of projection ask for 5096. `core` is null for the
  // other statuses and is tested before use.
  w.reserve(core && core->projection ? core->projection->size() + 96 : 128);
  w.begin_object();
  std::visit(
      [&](const auto& s) {
        using K = std::decay_t<decltype(s)>;
        if constexpr (std::is_same_v<K, S::Unknown>) {
          w.key("tag").string("unknown");
        } else if constexpr (std::is_same_v<K, S::Pending>) {
          w.key("tag").string("pending").key("operation");
          write_operation_id(w, s.operation);
        } else if constexpr (std::is_same_v<K, S::Cancelled>) {
          w.key("tag").string("cancelled").key("operation");
          write_operation_id(w, s.operation);
          w.key("current");
          optional_uint(w, s.current);
        } else if constexpr (std::is_same_v<K, S::Aborted>) {
          w.key("tag").string("aborted").key("outcome");
          // The nested outcome is a complete object with a `tag` of its own, separate from the
          // status tag. `outcome` must be set, as it is dereferenced here.
          write_transition_outcome(w, *s.outcome);
        } else if constexpr (std::is_same_v<K, S::CommittedCore>) {
          w.key("tag").string("committed-core").key("current");
          optional_uint(w, s.current);
          w.key("projection").begin_object();
          if (s.projection) {
            // The projection is already JSON text and goes in unquoted and unescaped. It must be
            // one complete value, or the whole status stops being valid JSON.
            w.key("tag").string("snapshot").key("snapshot").raw(*s.projection);
          } else {
            w.key("tag").string("closed");
          }
          w.end_object();
        } else {
          // The remaining alternative lands here, and its type must have an `outcome` to compile.
          w.key("tag").string("committed-complete").key("outcome");
          write_transition_outcome(w, *s.outcome);
        }
      },
      status.value);
  w.end_object();
  // `out` is touched only now, once the object is closed, so it does not receive a partial status.
  out += w.text();
}

std::string transition_status_text(const client::OperationStatus& status) {
  std::string out;
  transition_status_to_json(status, out);
  return out;
}

}  // namespace scrivlane::lifecycle
