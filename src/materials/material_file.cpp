/*
 * Converts material records between JSON text and MaterialFile. Reading tries the quick scan first
 * and falls back to the general reader, which parses the whole text into a JSON value, refuses
 * repeated members on the way and then fills the record from a table of members. Writing goes
 * through one function that serves both the pretty and the compact form. The member names appear
 * in the name list, the reader's table and the writer, so a new member has to be added to all
 * three, and to the quick scan as well.
 */
#include "materials/material_file.h"

#include <array>

#include "base/json_reader.h"
#include "base/json_writer.h"
#include "base/record_json.h"
#include "materials/material_file_scan.h"

namespace scrivlane::materials {

namespace {

using base::Json;

// Keeps two kinds of "nothing" apart: null succeeds with an empty optional, while a value of the
// wrong type is an error.
base::Result<std::optional<std::string>> read_optional_text(const Json& value) {
  if (value.is_null()) return std::optional<std::string>();
  auto text = base::read_json_string(value);
  if (!text) return std::unexpected(std::move(text.error()));
  return std::optional<std::string>(std::move(*text));
}

// Zero is a present size here; only null gives the empty optional.
base::Result<std::optional<uint64_t>> read_optional_size(const Json& value) {
  if (value.is_null()) return std::optional<uint64_t>();
  auto n = base::read_json_u64(value);
  if (!n) return std::unexpected(std::move(n.error()));
  return std::optional<uint64_t>(*n);
}

// Consulted only by the repeat rule below; a member of the record left out of this list would be
// treated there like an unknown one.
constexpr std::array<std::string_view, 16> kMembers = {
    "id",    "anchor",  "anchor_title", "kind", "note", "created_at", "updated_at", "url",
    "title", "excerpt", "text",         "cite", "blob", "filename",   "mime",       "bytes"};

// The table is built on the first call and shared afterwards; initialization of a function-local
// static is safe between threads.
const base::JsonRecord<MaterialFile>& material_reader() {
  using base::json_member;
  using base::JsonPresence;
  using M = MaterialFile;
  static const auto record = base::JsonRecord<M>::structure(
      "MaterialFile",
      base::record_member_positions<M>({
          json_member("id", &M::id, base::read_json_string),
          json_member("anchor", &M::anchor, base::read_json_string),
          json_member("anchor_title", &M::anchor_title, base::read_json_string, JsonPresence::Defaulted),
          json_member("kind", &M::kind, base::read_json_string),
          json_member("note", &M::note, read_optional_text, JsonPresence::Defaulted),
          json_member("created_at", &M::created_at, base::read_json_string, JsonPresence::Defaulted),
          json_member("updated_at", &M::updated_at, base::read_json_string, JsonPresence::Defaulted),
          json_member("url", &M::url, read_optional_text, JsonPresence::Defaulted),
          json_member("title", &M::title, read_optional_text, JsonPresence::Defaulted),
          json_member("excerpt", &M::excerpt, read_optional_text, JsonPresence::Defaulted),
          json_member("text", &M::text, read_optional_text, JsonPresence::Defaulted),
          json_member("cite", &M::cite, read_optional_text, JsonPresence::Defaulted),
          json_member("blob", &M::blob, read_optional_text, JsonPresence::Defaulted),
          json_member("filename", &M::filename, read_optional_text, JsonPresence::Defaulted),
          json_member("mime", &M::mime, read_optional_text, JsonPresence::Defaulted),
          json_member("bytes", &M::bytes, read_optional_size, JsonPresence::Defaulted),
      }),
      base::JsonUnknownMembers::Ignore);
  return record;
}

}  // namespace

base::Result<MaterialFile> parse_material_file_general(std::string_view text) {
  // Only the record's own members are refused when repeated; an unknown member is skipped.
  static const base::RecordRepeatRule repeats = [](size_t depth, std::string_view name) {
    // Depth 1 is the record's own object. An "id" inside the object value of an unknown member
    // lies deeper, so it never counts as a repeat of the record's "id".
    if (depth != 1) return false;
    for (std::string_view known : kMembers) {
      if (known == name) return true;
    }
    return false;
  };
  auto json = base::read_record_json(text, repeats);
  if (!json) return std::unexpected(std::move(json.error()));
  // Checked before the member table is applied, so an array or a bare string is refused with a
  // text naming the expected struct and the position.
  if (!json->value.is_object()) {
    return base::fail(base::json_invalid_type(json->value, "struct MaterialFile") + json->at_end());
  }
  return base::read_record_value(*json, material_reader());
}

base::Result<MaterialFile> parse_material_file(std::string_view text) {
  // An empty scan result is not a refusal, only a sign that the general reader must decide and
  // supply any error text.
  if (auto scanned = scan_material_file(text)) return std::move(*scanned);
  return parse_material_file_general(text);
}

namespace {

// The order of the calls is the order of the members in the output. An indent of 2 gives the file
// form and 0 the compact one.
std::string write_material_file_json(const MaterialFile& r, int indent) {
  base::JsonWriter w(indent);
  w.begin_object();
  w.key("id").string(r.id);
  w.key("anchor").string(r.anchor);
  w.key("anchor_title").string(r.anchor_title);
  w.key("kind").string(r.kind);
  if (r.note) w.key("note").string(*r.note);
  w.key("created_at").string(r.created_at);
  w.key("updated_at").string(r.updated_at);
  auto optional = [&w](std::string_view key, const std::optional<std::string>& v) {
    if (v) w.key(key).string(*v);
  };
  optional("url", r.url);
  optional("title", r.title);
  optional("excerpt", r.excerpt);
  optional("text", r.text);
  optional("cite", r.cite);
  optional("blob", r.blob);
  optional("filename", r.filename);
  optional("mime", r.mime);
  // Tests for presence, not for the value, so a size of 0 is still written.
  if (r.bytes) w.key("bytes").uint(*r.bytes);
  w.end_object();
  return w.take();
}

}  // namespace

std::string render_material_file(const MaterialFile& record) { return write_material_file_json(record, 2); }

std::string material_file_json(const MaterialFile& record) { return write_material_file_json(record, 0); }

}  // namespace scrivlane::materials
