/*
 * The first test pins the canonical text and the fingerprint of a whole request, so a renamed
 * member or a changed shape fails it, and then shows which differences alter the fingerprint. The
 * second covers the recovery payload: order, accepted materials and the exact error texts.
 */
#include "lifecycle/request_fingerprint.h"

#include <gtest/gtest.h>

#include "base/canonical_json.h"

namespace scrivlane::lifecycle {
namespace {

// The hash is taken before `value` is moved into the datum, which makes the datum pass the hash
// check.
RecoveryMaterialDatum datum(std::string value, uint64_t revision = 1) {
  std::string hash = base::value_hash(value);
  return RecoveryMaterialDatum{std::move(value), revision, std::move(hash)};
}

TEST(RequestFingerprintTest, CanonicalTextAndDigestOfOneRequest) {
  TransitionRequest r;
  r.operation = {"1:01J00000000000000000000000", 3};
  r.expected_session = 7;
  r.target.value = TransitionTarget::Open{"/docs/Book.md"};
  // "sha256:aa" is no real digest; building the request JSON copies the hash without checking it.
  r.recovery_materials.push_back(RescueMaterial{"m2", {RecoveryMaterialDatum{"A \"q\"\n", 2, "sha256:aa"}, {}, {}}});
  r.recovery_payload_digest = "sha256:x";
  // Members come out sorted by name, not in the order of the code, and absent note fields are
  // omitted while the absent resolution is null.
  EXPECT_EQ(base::canonical_json_text(transition_request_json(r)),
            R"({"conflictResolution":null,"expectedSession":7,"operation":{"clientRun":"1:01J00000000000000000000000",)"
            R"("sequence":3},"policy":{"kind":"preserve"},"recoveryMaterials":[{"fields":{"note":{"revision":2,)"
            R"("value":"A \"q\"\n","valueHash":"sha256:aa"}},"id":"m2"}],"recoveryPayloadDigest":"sha256:x",)"
            R"("target":{"kind":"open","path":"/docs/Book.md"}})");
  // sha256sum of the text above.
  EXPECT_EQ(request_fingerprint(r), "sha256:b4b46682c5aca5b8e45b369b7264a4a6ec44fe484ac32aa1c9ef036bc46dd655");

  TransitionRequest other = r;
  other.target.value = TransitionTarget::Open{"/docs/Other.md"};
  EXPECT_NE(request_fingerprint(other), request_fingerprint(r));
  TransitionRequest two = r;
  two.recovery_materials.push_back(RescueMaterial{"m1", {datum("n"), {}, {}}});
  TransitionRequest swapped = two;
  std::swap(swapped.recovery_materials[0], swapped.recovery_materials[1]);
  // The order of the materials counts in the fingerprint, unlike in the payload digest below.
  EXPECT_NE(request_fingerprint(two), request_fingerprint(swapped));
}

TEST(RecoveryPayloadTest, NormalisationTable) {
  EXPECT_EQ(*normalize_recovery_payload({}),
            "sha256:4f53cda18c2baa0c0354bb5f9a3ecbe5ed12ab4d8e11ba873c2f11161202b945");  // of "[]"
  const RescueMaterial m1{"m1", {datum("a"), {}, {}}};
  const RescueMaterial m2{"m2", {{}, datum("b"), {}}};
  EXPECT_EQ(*normalize_recovery_payload({m2, m1}), *normalize_recovery_payload({m1, m2}));
  EXPECT_TRUE(normalize_recovery_payload({RescueMaterial{"c", {{}, {}, datum("x")}}}).has_value());
  // An empty value still makes the field present.
  EXPECT_TRUE(normalize_recovery_payload({RescueMaterial{"e", {datum(""), {}, {}}}}).has_value());

  RescueMaterial bad_hash = m1;
  bad_hash.fields.note->value_hash = "sha256:00";
  RescueMaterial upper = m1;
  // The loop also turns the prefix into "SHA256:", so its 7 characters are put back and only the
  // digits differ.
  for (char& c : upper.fields.note->value_hash) c = static_cast<char>(std::toupper(c));
  upper.fields.note->value_hash.replace(0, 7, "sha256:");
  const std::pair<std::vector<RescueMaterial>, const char*> cases[] = {
      {{m1, m1}, "recovery payload contains a duplicate material id"},
      {{bad_hash, m1}, "recovery payload value hash mismatch for m1/note"},  // the first, in input order
      {{RescueMaterial{"m", {}}}, "recovery material must contain at least one recoverable field"},
      {{upper}, "recovery payload value hash mismatch for m1/note"},
  };
  for (const auto& [materials, detail] : cases) {
    auto out = normalize_recovery_payload(materials);
    ASSERT_FALSE(out.has_value()) << detail;
    EXPECT_EQ(out.error().code, "recovery-failed");
    EXPECT_EQ(out.error().detail, detail);
  }
}

}  // namespace
}  // namespace scrivlane::lifecycle
