// One discussion record, stored whole as "{id}.json" in the folder "discussions" of a document's
// sidecar folder: where the discussion is anchored, its mode and state, the engine that answers
// it, its transcript, archive summary and web sources.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json_writer.h"

namespace scrivlane::discussions::record {

// One turn of the transcript.
struct Turn {
  std::string role;  // "user" or "assistant" (any text is kept)
  std::string text;
  std::string ts;      // "YYYY-MM-DDTHH:MM:SSZ"
  bool error = false;  // the text reports an engine failure

  friend bool operator==(const Turn&, const Turn&) = default;
};

// A web link met in the engine's answers.
struct SourceRef {
  std::optional<std::string> title;
  std::string url;

  friend bool operator==(const SourceRef&, const SourceRef&) = default;
};

// The setup of a custom mode when the discussion was spawned.
struct CustomSnapshot {
  std::string persona;
  bool web = false;
  std::string slot = "research";

  friend bool operator==(const CustomSnapshot&, const CustomSnapshot&) = default;
};

// The sixteen members in the order they are written. Timestamps have the form
// "YYYY-MM-DDTHH:MM:SSZ", so their byte order is their time order.
struct DiscussionFile {
  std::string id;
  std::string anchor;
  std::string anchor_title;
  std::string mode;
  std::string state;
  std::string engine = "tovrena-v1";
  std::optional<std::string> session_id;
  std::optional<std::string> model;
  std::optional<std::string> effort;
  std::optional<CustomSnapshot> custom;
  std::string created_at;
  std::string updated_at;
  std::optional<std::string> closed_at;
  std::vector<Turn> turns;
  std::optional<std::string> summary;
  std::vector<SourceRef> sources;

  // Reads a record file's bytes: exactly one JSON value (white space after it only; a byte-order
  // mark is refused). Objects take their members in any order, skip unknown names and refuse a
  // repeated one and a missing required one ("id", "anchor", "mode", "state"; "role", "text",
  // "ts" of a turn; "url" of a source; "persona" of a custom snapshot); the optional members take
  // null as none, the plain texts refuse it. An array is read as the members in declaration order
  // (a record needs its first five). A refusal is the reader's text followed by
  // " at line L column C".
  static base::Result<DiscussionFile> from_json_slice(std::string_view bytes);

  // The written form: a two-space pretty object, members in declaration order, "session_id",
  // "closed_at" and "summary" written as null when none, "model", "effort" and "custom" left out
  // when none, a turn's "error" only when true, a source's "title" only when present, empty
  // arrays as "[]", no line break after the closing brace.
  std::string serialize() const;

  // The members of the written form, with its presence rules, into the object `w` is writing
  // (pretty or compact as `w` writes).
  void write_members(base::JsonWriter& w) const;

  friend bool operator==(const DiscussionFile&, const DiscussionFile&) = default;
};

}  // namespace scrivlane::discussions::record
