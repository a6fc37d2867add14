/*
 * Turns a JSON payload into a new quote or link record of the open document and answers with the
 * record's summary as JSON text. The readers nest: the payload reader calls the input reader,
 * which calls the kind reader. The command fetches the document state and hands `collect_body` to
 * `run_material_command`, which supplies the open document. `collect_body` finishes its checks
 * before it writes, and it appends the journal event only once the record is written.
 */
#include "materials/commands/collect_material.h"

#include <array>
#include <utility>

#include "base/json_messages.h"
#include "base/time.h"
#include "ipc/session_field.h"
#include "materials/commands/material_journal.h"
#include "materials/commands/material_payload_fields.h"
#include "materials/commands/material_session.h"
#include "materials/material_command_support.h"
#include "materials/material_ids.h"
#include "materials/material_store.h"
#include "materials/material_summary.h"

namespace scrivlane::materials::commands {

namespace {

// Used for the refusal text alone. `read_collect_kind` compares with its own literals and
// `collect_body` maps the enum back to a string, so a new kind has to be added in all three
// places.
constexpr std::array<std::string_view, 2> kKinds = {"quote", "link"};

}  // namespace

base::Result<CollectKind> read_collect_kind(const base::Json& value) {
  if (!value.is_string()) return base::fail(base::json_invalid_type(value, "variant identifier"));
  // `get_ref` throws when the value has another type, so the string test has to come first.
  const auto& text = value.get_ref<const std::string&>();
  if (text == "quote") return CollectKind::Quote;
  if (text == "link") return CollectKind::Link;
  return base::fail(base::json_unknown_variant(text, kKinds));
}

base::Result<CollectInputV2> read_collect_input(const base::Json& value) {
  using I = CollectInputV2;
  using base::json_member;
  using base::JsonPresence;
  static const auto record = base::JsonRecord<I>::structure(
      "CollectInputV2",
      {json_member("kind", &I::kind, read_collect_kind), json_member("anchor", &I::anchor, read_non_empty_text),
       json_member("note", &I::note, read_given_text, JsonPresence::Defaulted),
       json_member("url", &I::url, read_given_text, JsonPresence::Defaulted),
       json_member("title", &I::title, read_given_text, JsonPresence::Defaulted),
       json_member("excerpt", &I::excerpt, read_given_text, JsonPresence::Defaulted),
       json_member("text", &I::text, read_given_text, JsonPresence::Defaulted),
       json_member("cite", &I::cite, read_given_text, JsonPresence::Defaulted)});
  return record.read(value);
}

base::Result<CollectMaterialPayload> read_collect_material_payload(const base::Json& value) {
  using P = CollectMaterialPayload;
  static const auto record = base::JsonRecord<P>::structure(
      "CollectMaterialPayload", {base::json_member("session", &P::session, ipc::read_session_field),
                                 base::json_member("input", &P::input, read_collect_input)});
  return record.read(value);
}

namespace {

MaterialReply collect_body(store::OpenDocument& doc, const CollectInputV2& input) {
  auto anchor_title = anchor_title_of(doc.model, input.anchor);
  if (!anchor_title) return std::unexpected(std::move(anchor_title.error()));
  // Trimming comes before the presence tests, so a URL of two spaces counts as no URL and the link
  // is refused. Only the text its own kind needs is demanded: a quote may carry a URL and a link
  // may carry text.
  std::optional<std::string> url = trim_optional_text(input.url);
  std::optional<std::string> text = trim_optional_text(input.text);
  if (input.kind == CollectKind::Link && !url) return base::fail("a link needs a URL");
  if (input.kind == CollectKind::Quote && !text) return base::fail("a quote needs some text");

  MaterialFile record;
  record.created_at = base::now_utc_timestamp();
  // Copied from the first reading, since a second look at the clock could give a different time.
  record.updated_at = record.created_at;
  record.id = new_material_id();
  record.anchor = input.anchor;
  record.anchor_title = std::move(*anchor_title);
  record.kind = input.kind == CollectKind::Quote ? "quote" : "link";
  record.note = trim_optional_text(input.note);
  record.url = std::move(url);
  record.title = trim_optional_text(input.title);
  record.excerpt = trim_optional_text(input.excerpt);
  record.text = std::move(text);
  record.cite = trim_optional_text(input.cite);

  auto folder = materials_dir(doc.source_path);
  if (!folder) return std::unexpected(std::move(folder.error()));
  // A failed write returns here, so the journal never names a record that was not stored. The
  // reverse can happen: the outcome of the append is not looked at, and the record stands without
  // its event.
  if (auto written = write_material_file(*folder, record); !written) return std::unexpected(std::move(written.error()));
  append_material_event(doc.source_path, "material-collect", record.anchor,
                        {{"material", record.id}, {"kind", record.kind}});
  return material_summary_json(material_summary(record, *folder));
}

}  // namespace

ipc::CommandAnswer<std::string> v2_material_collect_material(
    const ipc::CommandContext& context, const ipc::V2CommandEnvelope<CollectMaterialPayload>& envelope) {
  auto doc_state = context.state<store::DocState>("state");
  if (!doc_state) return std::unexpected(std::move(doc_state.error()));
  const CollectInputV2& input = envelope.payload.input;
  return run_material_command(context, **doc_state, envelope.caller, envelope.payload.session,
                              [&input](store::OpenDocument& doc) { return collect_body(doc, input); });
}

}  // namespace scrivlane::materials::commands
