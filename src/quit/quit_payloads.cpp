/*
 * Reads the JSON of the quit commands into typed payloads. The readers nest: a complete payload
 * reads its authority, the authority picks its variant by tag, and a generation passes the same
 * range check wherever it appears.
 */
#include "quit/quit_payloads.h"

namespace scrivlane::quit {

base::Result<uint64_t> read_quit_generation(const base::Json& value) {
  auto n = base::read_json_u64(value);
  if (!n) return n;
  // The u64 read lets 0 and 9007199254740992 through, so both ends are refused here; 1 and
  // 9007199254740991 pass.
  if (*n < 1 || *n > base::kMaxSafeInteger) return base::fail(std::string(kQuitGenerationRange));
  return *n;
}

base::Result<QuitGenerationPayload> read_quit_generation_payload(const base::Json& value) {
  static const auto record = base::JsonRecord<QuitGenerationPayload>::structure(
      "QuitGenerationPayload",
      {base::json_member("generation", &QuitGenerationPayload::generation, read_quit_generation)});
  return record.read(value);
}

base::Result<QuitAuthority> read_quit_authority(const base::Json& value) {
  using Transition = QuitAuthority::Transition;
  using Emergency = QuitAuthority::Emergency;
  // Built on the first call and reused by later ones. The names given here show up in error texts,
  // such as "struct variant QuitAuthority::Emergency", so changing one changes what the page
  // receives.
  static const base::JsonTaggedEnum<QuitAuthority> reader(
      "QuitAuthority",
      {base::json_variant<QuitAuthority>(
           "transition", base::JsonRecord<Transition>::variant(
                             "QuitAuthority", "Transition",
                             {base::json_member("operation", &Transition::operation, ipc::read_operation_id)})),
       base::json_variant<QuitAuthority>(
           "emergency", base::JsonRecord<Emergency>::variant(
                            "QuitAuthority", "Emergency",
                            {base::json_member("generation", &Emergency::generation, read_quit_generation)}))});
  return reader.read(value);
}

base::Result<QuitCompletePayload> read_quit_complete_payload(const base::Json& value) {
  static const auto record = base::JsonRecord<QuitCompletePayload>::structure(
      "QuitCompletePayload", {base::json_member("authority", &QuitCompletePayload::authority, read_quit_authority)});
  return record.read(value);
}

}  // namespace scrivlane::quit
