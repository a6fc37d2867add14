/*
 * Builds transition requests and store results by hand and checks how material evidence is sealed
 * and how a departure is settled from it. Small builders give a valid baseline, and a case then
 * changes a copy of it, so the expected message can be traced to that change. Both tests assert
 * the accepted shapes first, then run a table of refusals and compare the exact message. No store
 * or document slot is involved: the digests are computed here and the paths are plain strings.
 */
#include "lifecycle/settlement.h"

#include <gtest/gtest.h>

#include "base/canonical_json.h"
#include "base/sha256.h"
#include "lifecycle/request_fingerprint.h"

namespace scrivlane::lifecycle {
namespace {

using client::OutgoingDisposition;
using store::MaterialDatumEvidence;
using store::MaterialField;
using store::OutgoingEvidence;

// The hash is taken in its own statement because the value is moved in the return. Inside the
// braced list, which is evaluated left to right, it would read a moved-from string.
RecoveryMaterialDatum datum(std::string value, uint64_t revision = 1) {
  std::string hash = base::value_hash(value);
  return RecoveryMaterialDatum{std::move(value), revision, std::move(hash)};
}

// The digest is computed from the materials already stored in the request, so a valid list always
// matches it. When normalisation refuses the list, the digest of an empty array stands in: it is
// well formed, so it passes the form check that comes first and the fault in the material itself
// is what gets reported.
TransitionRequest request_with(std::vector<RescueMaterial> materials) {
  TransitionRequest r;
  r.recovery_materials = std::move(materials);
  auto digest = normalize_recovery_payload(r.recovery_materials);
  r.recovery_payload_digest = digest ? *digest : base::canonical_json_digest(nlohmann::json::array());
  return r;
}

TEST(SealMaterialEvidenceTest, SortsTheDebtAndChecksInOrder) {
  // Sent as b (note, cite) then a (title); the debt must come out as a/title, b/note, b/cite. Ids
  // are sorted, but fields keep the order note before cite, which is not alphabetical.
  auto sealed = seal_material_evidence(
      request_with({RescueMaterial{"b", {datum("n"), {}, datum("c")}}, RescueMaterial{"a", {{}, datum("t", 4), {}}}}));
  ASSERT_TRUE(sealed.has_value()) << sealed.error();
  ASSERT_EQ(sealed->debt.size(), 3u);
  EXPECT_EQ(sealed->debt[0], (MaterialDatumEvidence{"a", MaterialField::Title, "t", 4, base::value_hash("t")}));
  EXPECT_EQ(sealed->debt[1].field, MaterialField::Note);
  EXPECT_EQ(sealed->debt[2].field, MaterialField::Cite);
  EXPECT_EQ(sealed->rescue[0].id, "b");  // the store's form keeps the request's order

  // The two hash faults differ: upper has the right length but uppercase digits, so its form is
  // refused, while mismatch is well formed but belongs to "w" and not to "v".
  RescueMaterial upper{"m", {datum("v"), {}, {}}};
  upper.fields.note->value_hash = "sha256:" + std::string(64, 'A');
  RescueMaterial mismatch{"m", {datum("v"), {}, {}}};
  mismatch.fields.note->value_hash = base::value_hash("w");
  TransitionRequest reordered =
      request_with({RescueMaterial{"b", {datum("1"), {}, {}}}, RescueMaterial{"a", {datum("2"), {}, {}}}});
  // With no materials in the request, only the form of the digest can be refused here.
  TransitionRequest bad_form = request_with({});
  bad_form.recovery_payload_digest = "sha256:" + std::string(64, 'F');
  // The digest is taken over the materials as sent, b before a, while sealing digests them sorted,
  // a before b. Each material is valid by itself, so only the final digest comparison can fail.
  TransitionRequest unsorted_digest = reordered;
  std::vector<RescueMaterial> as_sent = reordered.recovery_materials;
  nlohmann::json unsorted = nlohmann::json::array();
  for (const auto& m : as_sent) unsorted.push_back(rescue_material_json(m));
  unsorted_digest.recovery_payload_digest = base::canonical_json_digest(unsorted);
  const std::pair<TransitionRequest, const char*> cases[] = {
      {bad_form, "content hash must be sha256:<64 lowercase hexadecimal digits>"},
      {request_with({RescueMaterial{"", {datum("v"), {}, {}}}}), "material id must not be empty"},
      {request_with({RescueMaterial{"m", {datum("v"), {}, {}}}, RescueMaterial{"m", {datum("w"), {}, {}}}}),
       "duplicate material id: m"},
      {request_with({RescueMaterial{"m", {}}}), "material has no recoverable field debt: m"},
      {request_with({RescueMaterial{"m", {datum("v", 0), {}, {}}}}), "invalid material revision for m/note: 0"},
      {request_with({upper}), "invalid material value hash for m/note"},
      {request_with({mismatch}), "material value hash mismatch for m/note"},
      {unsorted_digest, "material payload digest does not match normalized debt"},
  };
  for (const auto& [request, text] : cases) {
    // The assertion must stop the test when a request is accepted, since error() may not be read
    // from a result that holds a value.
    auto out = seal_material_evidence(request);
    ASSERT_FALSE(out.has_value()) << text;
    EXPECT_EQ(out.error(), text);
  }
}

const std::string kHash = base::sha256_text("doc");

// Session 4 appears in both the receipt and the outgoing identity, and the text is at revision 2.
// With witnessed false and no checkpoint added, nothing proves where the text went, so the result
// is refused until a caller supplies other evidence.
store::StoreTransitionResult preserved(bool witnessed) {
  store::StoreTransitionResult r;
  r.evidence.kind = OutgoingEvidence::Kind::Preserved;
  r.evidence.receipt = store::TextReceipt{kHash, 4, 2};
  r.evidence.source_witnessed = witnessed;
  r.outgoing_identity = store::DocumentIdentity{"/d/Book.md", "/d/Book.md", 4};
  return r;
}

// Agrees with preserved(): revision 2, and a digest of the same "doc" text that kHash names. The
// payload digest is a parameter because it must equal the one handed to settle_departure.
store::RecoveryCheckpoint checkpoint(std::string payload_digest) {
  store::RecoveryCheckpoint c;
  c.document_path = "/d/.Book.md.sidecar/discarded/b.md";
  c.materials_path = "/d/.Book.md.sidecar/discarded/b.materials.json";
  c.payload_digest = std::move(payload_digest);
  c.document_digest = base::sha256("doc");
  c.revision = 2;
  return c;
}

TEST(SettleDepartureTest, DispositionsAndRefusals) {
  const std::string payload = base::sha256_text("payload");
  const std::vector<MaterialDatumEvidence> debt = {{"m", MaterialField::Title, "t", 1, base::value_hash("t")}};

  auto source = settle_departure(preserved(true), {}, payload);
  ASSERT_TRUE(source.has_value()) << source.error();
  const auto& receipt = std::get<OutgoingDisposition::Preserved>(source->value);
  EXPECT_EQ(receipt.document, (client::DocumentReceipt{4, 2, kHash, client::DocumentSink::Source}));
  EXPECT_FALSE(receipt.recovery_bundle);

  // Without a source witness, the checkpoint has to vouch for both the document and its one
  // material, so both sinks become VerifiedRecovery.
  store::StoreTransitionResult bundled = preserved(false);
  bundled.evidence.checkpoint = checkpoint(payload);
  auto verified = settle_departure(bundled, debt, payload);
  ASSERT_TRUE(verified.has_value()) << verified.error();
  const auto& held = std::get<OutgoingDisposition::Preserved>(verified->value);
  EXPECT_EQ(held.document.sink, client::DocumentSink::VerifiedRecovery);
  ASSERT_EQ(held.materials.size(), 1u);
  EXPECT_EQ(held.materials[0].sink, client::ReceiptSink::VerifiedRecovery);
  EXPECT_TRUE(held.recovery_bundle.has_value());

  // The discard witness 4 is the outgoing session, and the successor and its replacement receipt
  // share session 9. The debt is therefore carried forward from 4 to 9 with its revision and hash
  // unchanged.
  store::StoreTransitionResult take = preserved(false);
  take.evidence.kind = OutgoingEvidence::Kind::AuthorizedDiscard;
  take.evidence.authority = store::DiscardAuthority::TakeDisk;
  take.evidence.discard_witness = 4;
  take.evidence.checkpoint = checkpoint(payload);
  take.successor_identity = store::DocumentIdentity{"/d/Book.md", "/d/Book.md", 9};
  take.evidence.replacement = store::ReplacementEvidence{"/d/Book.md", store::TextReceipt{kHash, 9, 1}, std::nullopt};
  auto carried = settle_departure(take, debt, payload);
  ASSERT_TRUE(carried.has_value()) << carried.error();
  const auto& discard = std::get<OutgoingDisposition::AuthorizedDiscard>(carried->value);
  ASSERT_EQ(discard.carried_forward.size(), 1u);
  EXPECT_EQ(discard.carried_forward[0],
            (client::CarriedForwardDatum{"m", "title", "t", 1, base::value_hash("t"), 4, 9}));

  // A default result counts as a closed transition, which is refused here only because debt is
  // passed with it.
  store::StoreTransitionResult nothing;
  store::StoreTransitionResult followed = preserved(false);
  followed.evidence.kind = OutgoingEvidence::Kind::FollowedDisk;
  store::StoreTransitionResult same_session = take;
  same_session.successor_identity->session = 4;
  store::StoreTransitionResult replace = take;
  replace.evidence.authority = store::DiscardAuthority::ReplaceCurrentPath;
  replace.evidence.replacement->source_digest = kHash;
  // The copy still holds the checkpoint that came from take. It runs without debt, because debt
  // would bring the replace-current-path refusal instead.
  store::StoreTransitionResult replace_bundle = replace;
  store::StoreTransitionResult take_unbundled = take;
  take_unbundled.evidence.checkpoint.reset();
  store::StoreTransitionResult same_paths = bundled;
  same_paths.evidence.checkpoint->materials_path = same_paths.evidence.checkpoint->document_path;
  store::StoreTransitionResult other_bytes = bundled;
  other_bytes.evidence.checkpoint->document_digest = base::sha256("other");
  store::StoreTransitionResult other_payload = bundled;
  other_payload.evidence.checkpoint->payload_digest = base::sha256_text("other");
  // Refused even with no debt, since the document itself needs a source witness or a checkpoint.
  store::StoreTransitionResult no_witness = preserved(false);
  store::StoreTransitionResult bad_revision = preserved(true);
  bad_revision.evidence.receipt->revision = 0;
  store::StoreTransitionResult no_identity = preserved(true);
  no_identity.outgoing_identity.reset();
  replace_bundle.evidence.checkpoint = checkpoint(payload);

  struct Case {
    store::StoreTransitionResult prep;
    std::vector<MaterialDatumEvidence> debt;
    const char* text;
  };
  // Debt is passed only where the expected refusal depends on it or must be reached despite it;
  // the payload digest is the same for all rows.
  const Case cases[] = {
      {nothing, debt, "closed transition cannot carry material debt"},
      {followed, debt, "follow-disk cannot carry material debt"},
      {preserved(true), debt, "material debt has no exact durability evidence: m/title"},
      {no_witness, {}, "source preservation has no exact witness"},
      {bad_revision, {}, "model revision is outside the contract range: 0"},
      {no_identity, {}, "settlement evidence has no outgoing document"},
      {same_paths, debt, "recovery document and material paths must be distinct"},
      {other_bytes, debt, "recovery document hash does not match the declared coverage"},
      {other_payload, debt, "recovery does not cover the normalized material payload"},
      {same_session, debt, "authorized discard must install a distinct successor session"},
      {replace, debt, "replace-current-path cannot discard recoverable material debt"},
      {replace_bundle, {}, "this discard must not carry recovery evidence"},
      {take_unbundled, debt, "recovery evidence is required"},
  };
  for (const Case& c : cases) {
    auto out = settle_departure(c.prep, c.debt, payload);
    ASSERT_FALSE(out.has_value()) << c.text;
    EXPECT_EQ(out.error(), c.text);
  }
}

}  // namespace
}  // namespace scrivlane::lifecycle
