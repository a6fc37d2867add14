/*
 * Pins the exact JSON text of transition outcomes and operation statuses. Each table row pairs a
 * value built in memory with the whole text it must give, so a changed member order, a missing
 * null or added whitespace fails that row. The first test covers aborted and committed outcomes on
 * their own; the second covers the statuses, one of which carries a whole outcome inside it. The
 * rows share no changing state, so a new one can go anywhere in its table.
 */
#include "lifecycle/transition_wire.h"

#include <gtest/gtest.h>

namespace scrivlane::lifecycle {
namespace {

using client::OperationStatus;
using client::OutgoingDisposition;
using client::TransitionOutcome;
using O = TransitionOutcome;
using D = OutgoingDisposition;

// Builds the committed alternative from its four parts. Leaving the warnings out gives an empty
// list, which the texts below still show as "warnings":[] instead of dropping the member.
TransitionOutcome committed(store::TransitionAction action, std::optional<uint64_t> current, OutgoingDisposition d,
                            std::vector<client::TransitionWarning> warnings = {}) {
  return TransitionOutcome{O::Committed{action, current, std::move(d), std::move(warnings)}};
}

TEST(TransitionWireTest, OutcomeGoldenTexts) {
  // Holds one receipt for a material subject and one for an inject subject, so the reload row that
  // uses it covers both shapes: the first writes id, field and revision, the second ticket and
  // payloadHash. The sink is written beside the subject, not inside it.
  D::Preserved preserved{
      {4, 2, "sha256:ab", client::DocumentSink::VerifiedRecovery},
      {{client::ReceiptSubject{client::ReceiptSubject::Material{"m1", store::MaterialField::Cite, 3}},
        client::ReceiptSink::VerifiedRecovery},
       {client::ReceiptSubject{client::ReceiptSubject::Inject{"t", "sha256:cd"}},
        client::ReceiptSink::PendingInjectLedger}},
      client::RecoveryBundle{"/r/b.md", "/r/b.materials.json"}};
  // The rows tell two kinds of absence apart. A missing outgoing or current session and the
  // recoveryBundle of a preserved receipt are written as null, while detail, data, effect and the
  // recoveryBundle of an authorized discard are left out: the create row goes from
  // "carriedForward":[] straight to the end of its disposition. The last row puts a quotation mark
  // inside the conflict value, which must come out escaped.
  const std::pair<TransitionOutcome, const char*> cases[] = {
      {TransitionOutcome{O::Aborted{store::TransitionStage::Validate, std::nullopt, "invalid-target", {}, {}}},
       R"({"tag":"aborted","stage":"validate","outgoing":null,"error":{"code":"invalid-target"}})"},
      {TransitionOutcome{O::Aborted{store::TransitionStage::PrepareOutgoing, 3, "write-failed", "why",
                                    nlohmann::json{{"zeta", 1}, {"alpha", 2}}}},
       R"({"tag":"aborted","stage":"prepare-outgoing","outgoing":3,"error":{"code":"write-failed","detail":"why",)"
       R"("data":{"alpha":2,"zeta":1}}})"},
      {committed(store::TransitionAction::Close, std::nullopt, D{D::NoOutgoing{}}),
       R"({"tag":"committed","action":"close","current":null,"disposition":{"kind":"no-outgoing"},"warnings":[]})"},
      {committed(store::TransitionAction::Open, 5,
                 D{D::Preserved{{4, 1, "sha256:ab", client::DocumentSink::Source}, {}, std::nullopt}},
                 {{"post-effect-degraded", "watcher-bind", "effect attempt failed", std::nullopt},
                  {"recovery-degraded", std::nullopt, std::nullopt, std::nullopt}}),
       R"({"tag":"committed","action":"open","current":5,"disposition":{"kind":"preserved","receipt":{"document":)"
       R"({"session":4,"modelRevision":1,"contentHash":"sha256:ab","sink":"source"},"materials":[],)"
       R"("recoveryBundle":null}},"warnings":[{"code":"post-effect-degraded","effect":"watcher-bind",)"
       R"("detail":"effect attempt failed"},{"code":"recovery-degraded"}]})"},
      {committed(store::TransitionAction::Reload, 6, D{preserved}),
       R"({"tag":"committed","action":"reload","current":6,"disposition":{"kind":"preserved","receipt":{"document":)"
       R"({"session":4,"modelRevision":2,"contentHash":"sha256:ab","sink":"verified-recovery"},"materials":[)"
       R"({"subject":{"kind":"material","id":"m1","field":"cite","revision":3},"sink":"verified-recovery"},)"
       R"({"subject":{"kind":"inject","ticket":"t","payloadHash":"sha256:cd"},"sink":"pending-inject-ledger"}],)"
       R"("recoveryBundle":{"documentPath":"/r/b.md","materialsPath":"/r/b.materials.json"}}},"warnings":[]})"},
      {committed(store::TransitionAction::Create, 7,
                 D{D::AuthorizedDiscard{client::DiscardAuthority::ReplaceCurrentPath, {}, {}}}),
       R"({"tag":"committed","action":"create","current":7,"disposition":{"kind":"authorized-discard",)"
       R"("authority":"replace-current-path","carriedForward":[]},"warnings":[]})"},
      {committed(store::TransitionAction::Reload, 8,
                 D{D::AuthorizedDiscard{client::DiscardAuthority::TakeDisk,
                                        {{"m", "note", "v", 2, "sha256:ef", 4, 8}},
                                        client::RecoveryBundle{"/a.md", "/a.materials.json"}}}),
       R"({"tag":"committed","action":"reload","current":8,"disposition":{"kind":"authorized-discard",)"
       R"("authority":"take-disk","carriedForward":[{"materialId":"m","field":"note","value":"v","revision":2,)"
       R"("valueHash":"sha256:ef","from":4,"to":8}],"recoveryBundle":{"documentPath":"/a.md",)"
       R"("materialsPath":"/a.materials.json"}},"warnings":[]})"},
      {committed(store::TransitionAction::RestartUpdate, std::nullopt, D{D::FollowedDisk{4, "c\"1", "sha256:01"}}),
       R"({"tag":"committed","action":"restart-update","current":null,"disposition":{"kind":"followed-disk",)"
       R"("outgoing":4,"observation":{"conflict":"c\"1","observedHash":"sha256:01"}},"warnings":[]})"},
  };
  // The left side is a std::string, so the const char* is compared by content and not by address.
  // EXPECT lets the loop go on after a mismatch, so one run reports every wrong row.
  for (const auto& [outcome, text] : cases) EXPECT_EQ(transition_outcome_text(outcome), text);
}

TEST(TransitionWireTest, StatusGoldenTexts) {
  // The client run holds a colon and must come back unchanged as a string, next to the sequence as
  // a bare number.
  const ipc::OperationId op{"2:R", 9};
  // The committed-complete row shares ownership of this outcome and must nest its text under
  // "outcome", in the same shape the first test pins for a close.
  auto outcome = std::make_shared<const TransitionOutcome>(
      committed(store::TransitionAction::ExitNormal, std::nullopt, D{D::NoOutgoing{}}));
  // A null snapshot pointer gives the closed projection, a held string the snapshot one. That
  // string is JSON already and must be placed as it stands: written as a string value,
  // {"dirty":false} would appear in quotation marks with its own quotes escaped.
  const std::pair<OperationStatus, const char*> cases[] = {
      {OperationStatus{OperationStatus::Unknown{}}, R"({"tag":"unknown"})"},
      {OperationStatus{OperationStatus::Pending{op}},
       R"({"tag":"pending","operation":{"clientRun":"2:R","sequence":9}})"},
      {OperationStatus{OperationStatus::Cancelled{op, std::nullopt}},
       R"({"tag":"cancelled","operation":{"clientRun":"2:R","sequence":9},"current":null})"},
      {OperationStatus{OperationStatus::CommittedCore{std::nullopt, nullptr}},
       R"({"tag":"committed-core","current":null,"projection":{"tag":"closed"}})"},
      {OperationStatus{OperationStatus::CommittedCore{3, std::make_shared<const std::string>(R"({"dirty":false})")}},
       R"({"tag":"committed-core","current":3,"projection":{"tag":"snapshot","snapshot":{"dirty":false}}})"},
      {OperationStatus{OperationStatus::CommittedComplete{outcome}},
       R"({"tag":"committed-complete","outcome":{"tag":"committed","action":"exit-normal","current":null,)"
       R"("disposition":{"kind":"no-outgoing"},"warnings":[]}})"},
  };
  for (const auto& [status, text] : cases) EXPECT_EQ(transition_status_text(status), text);
}

}  // namespace
}  // namespace scrivlane::lifecycle
