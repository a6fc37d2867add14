/*
 * Turns a discussion record into JSON text and back. Reading parses the bytes into a JSON tree,
 * then hands the tree to a table of member readers, with nested tables for turns, sources and the
 * custom setup. Writing goes member by member straight to a writer, without those tables, so a new
 * member needs an entry on both sides. What the writer leaves out must match the default the
 * reader fills in, or a record would change on a round trip.
 */
#include "discussions/record/discussion_file.h"

#include "base/json_reader.h"
#include "base/json_writer.h"
#include "base/record_json.h"

namespace scrivlane::discussions::record {

namespace {

using base::Json;
using base::json_member;
using base::JsonPresence;
using base::JsonRecord;

// Maps JSON null to no value and hands anything else to the plain string reader, so a number is
// still an error and "" stays a present, empty text.
base::Result<std::optional<std::string>> read_optional_text(const Json& value) {
  if (value.is_null()) return std::optional<std::string>();
  auto text = base::read_json_string(value);
  if (!text) return std::unexpected(std::move(text.error()));
  return std::optional<std::string>(std::move(*text));
}

// The table is built on first use and then shared. Its order matters because a turn may also come
// as an array: ["user", "hi", "t"] fills role, text and ts, and error keeps false.
const JsonRecord<Turn>& turn_reader() {
  static const auto record =
      JsonRecord<Turn>::structure("Turn",
                                  {
                                      json_member("role", &Turn::role, base::read_json_string),
                                      json_member("text", &Turn::text, base::read_json_string),
                                      json_member("ts", &Turn::ts, base::read_json_string),
                                      json_member("error", &Turn::error, base::read_json_bool, JsonPresence::Defaulted),
                                  },
                                  base::JsonUnknownMembers::Ignore);
  return record;
}

// The title stands first, so an array source without one needs a null in its place: [null, "v"]
// gives url "v" and no title.
const JsonRecord<SourceRef>& source_reader() {
  static const auto record = JsonRecord<SourceRef>::structure(
      "SourceRef",
      {
          json_member("title", &SourceRef::title, read_optional_text, JsonPresence::Defaulted),
          json_member("url", &SourceRef::url, base::read_json_string),
      },
      base::JsonUnknownMembers::Ignore);
  return record;
}

// Members that are absent keep the struct's initial values, so ["p"] yields web false and slot
// "research".
const JsonRecord<CustomSnapshot>& custom_reader() {
  static const auto record = JsonRecord<CustomSnapshot>::structure(
      "CustomSnapshot",
      {
          json_member("persona", &CustomSnapshot::persona, base::read_json_string),
          json_member("web", &CustomSnapshot::web, base::read_json_bool, JsonPresence::Defaulted),
          json_member("slot", &CustomSnapshot::slot, base::read_json_string, JsonPresence::Defaulted),
      },
      base::JsonUnknownMembers::Ignore);
  return record;
}

// Makes a reader for an array of records. The returned lambda keeps only a reference to the
// element table, so that table must outlive it; the callers here pass function-local statics.
template <class T>
auto sequence_of(const JsonRecord<T>& element) {
  return [&element](const Json& value) -> base::Result<std::vector<T>> {
    // Null is no array, so "turns": null is refused, while leaving the member out gives an empty
    // list.
    if (!value.is_array()) return base::fail(base::json_invalid_type(value, "a sequence"));
    std::vector<T> out;
    out.reserve(value.size());
    for (const Json& item : value) {
      auto read = element.read(item);
      // The first bad element fails the whole list; no partial list is returned.
      if (!read) return std::unexpected(std::move(read.error()));
      out.push_back(std::move(*read));
    }
    return out;
  };
}

base::Result<std::optional<CustomSnapshot>> read_custom(const Json& value) {
  if (value.is_null()) return std::optional<CustomSnapshot>();
  auto read = custom_reader().read(value);
  if (!read) return std::unexpected(std::move(read.error()));
  return std::optional<CustomSnapshot>(std::move(*read));
}

// Entry order is the position order of the array form. An array needs its first five values, so it
// must give the anchor_title that an object may omit.
const JsonRecord<DiscussionFile>& discussion_reader() {
  using D = DiscussionFile;
  static const auto record = JsonRecord<D>::structure(
      "DiscussionFile",
      base::record_member_positions<D>({
          json_member("id", &D::id, base::read_json_string),
          json_member("anchor", &D::anchor, base::read_json_string),
          json_member("anchor_title", &D::anchor_title, base::read_json_string, JsonPresence::Defaulted),
          json_member("mode", &D::mode, base::read_json_string),
          json_member("state", &D::state, base::read_json_string),
          json_member("engine", &D::engine, base::read_json_string, JsonPresence::Defaulted),
          json_member("session_id", &D::session_id, read_optional_text, JsonPresence::Defaulted),
          json_member("model", &D::model, read_optional_text, JsonPresence::Defaulted),
          json_member("effort", &D::effort, read_optional_text, JsonPresence::Defaulted),
          json_member("custom", &D::custom, read_custom, JsonPresence::Defaulted),
          json_member("created_at", &D::created_at, base::read_json_string, JsonPresence::Defaulted),
          json_member("updated_at", &D::updated_at, base::read_json_string, JsonPresence::Defaulted),
          json_member("closed_at", &D::closed_at, read_optional_text, JsonPresence::Defaulted),
          json_member("turns", &D::turns, sequence_of(turn_reader()), JsonPresence::Defaulted),
          json_member("summary", &D::summary, read_optional_text, JsonPresence::Defaulted),
          json_member("sources", &D::sources, sequence_of(source_reader()), JsonPresence::Defaulted),
      }),
      base::JsonUnknownMembers::Ignore);
  return record;
}

// Writes the key in both cases, for members whose absence must show as null instead of a missing
// key.
void optional_or_null(base::JsonWriter& w, std::string_view key, const std::optional<std::string>& v) {
  w.key(key);
  if (v) {
    w.string(*v);
  } else {
    w.null();
  }
}

}  // namespace

base::Result<DiscussionFile> DiscussionFile::from_json_slice(std::string_view bytes) {
  static const base::RecordRepeatRule repeats = [](size_t, std::string_view) { return true; };
  auto json = base::read_record_json(bytes, repeats);
  // Malformed text ends here, before the member table sees anything.
  if (!json) return std::unexpected(std::move(json.error()));
  return base::read_record_value(*json, discussion_reader());
}

std::string DiscussionFile::serialize() const {
  base::JsonWriter w(2);
  w.begin_object();
  write_members(w);
  w.end_object();
  return w.take();
}

// Writes neither the opening nor the closing brace: the caller must have begun an object and must
// end it, as serialize() does.
void DiscussionFile::write_members(base::JsonWriter& w) const {
  w.key("id").string(id);
  w.key("anchor").string(anchor);
  w.key("anchor_title").string(anchor_title);
  w.key("mode").string(mode);
  w.key("state").string(state);
  w.key("engine").string(engine);
  optional_or_null(w, "session_id", session_id);
  // The test is for presence, not emptiness: an effort of "" is written as "", and only a missing
  // one drops the key.
  if (model) w.key("model").string(*model);
  if (effort) w.key("effort").string(*effort);
  if (custom) {
    w.key("custom").begin_object();
    w.key("persona").string(custom->persona);
    w.key("web").boolean(custom->web);
    w.key("slot").string(custom->slot);
    w.end_object();
  }
  w.key("created_at").string(created_at);
  w.key("updated_at").string(updated_at);
  optional_or_null(w, "closed_at", closed_at);
  w.key("turns").begin_array();
  for (const Turn& t : turns) {
    w.begin_object();
    w.key("role").string(t.role);
    w.key("text").string(t.text);
    w.key("ts").string(t.ts);
    // False is left out because the reader's default restores it.
    if (t.error) w.key("error").boolean(true);
    w.end_object();
  }
  w.end_array();
  optional_or_null(w, "summary", summary);
  w.key("sources").begin_array();
  for (const SourceRef& s : sources) {
    w.begin_object();
    if (s.title) w.key("title").string(*s.title);
    w.key("url").string(s.url);
    w.end_object();
  }
  w.end_array();
}

}  // namespace scrivlane::discussions::record
