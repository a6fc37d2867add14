// A Verb: one structural edit of the document outline, as the page sends it.
//
// A tagged union of eighteen variants; every variant holds `node`, the section it acts on, and
// eight hold one more text. The members are texts of any content: this layer checks neither their
// form nor whether the node exists (apply_verb does).
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

#include <nlohmann/json_fwd.hpp>

#include "base/error.h"

namespace scrivlane::document {

struct Verb {
  struct Add {
    std::string node;
    std::string title;
  };
  struct AddBefore {
    std::string node;
    std::string title;
  };
  struct Child {
    std::string node;
    std::string title;
  };
  struct Merge {
    std::string node;
  };
  struct Promote {
    std::string node;
  };
  struct Demote {
    std::string node;
  };
  struct Move {
    std::string node;
    std::string parent;
  };
  struct MoveUp {
    std::string node;
  };
  struct MoveDown {
    std::string node;
  };
  struct MoveBefore {
    std::string node;
    std::string target;
  };
  struct MoveAfter {
    std::string node;
    std::string target;
  };
  struct Wrap {
    std::string node;
    std::string title;
  };
  struct Aside {
    std::string node;
  };
  struct Rename {
    std::string node;
    std::string title;
  };
  struct Rel {
    std::string node;
  };
  struct Epi {
    std::string node;
  };
  struct Status {
    std::string node;
  };
  struct Delete {
    std::string node;
  };

  // The alternatives in tag order: index i has the tag kTags[i].
  using Value = std::variant<Add, AddBefore, Child, Merge, Promote, Demote, Move, MoveUp, MoveDown, MoveBefore,
                             MoveAfter, Wrap, Aside, Rename, Rel, Epi, Status, Delete>;

  static constexpr std::array<std::string_view, 18> kTags = {
      "add",         "add_before", "child", "merge", "promote", "demote", "move", "move_up", "move_down",
      "move_before", "move_after", "wrap",  "aside", "rename",  "rel",    "epi",  "status",  "delete"};

  Value value;

  // An Add of no node with no title (the readers fill verbs in place).
  Verb() = default;
  template <class T>
  requires std::is_constructible_v<Value, T&&> Verb(T&& v)
      : value(std::forward<T>(v)) {}  // NOLINT: a variant converts implicitly

  // The variant's index in tag order.
  size_t index() const { return value.index(); }
  // The wire tag ("add", "move_up", ...): the name the journal records for an applied verb.
  std::string_view tag() const { return kTags[value.index()]; }
  // The section the verb acts on.
  const std::string& node() const;

  // Reads a verb from its JSON form: an object {"kind": tag, members by name} (members of other
  // names are ignored) or an array [tag, members in order]. Add, AddBefore and Child take an empty
  // title when theirs is missing; a missing node, or a missing parent, target or title of the
  // others, is refused. The failure carries the JSON reader's message as its text.
  static base::Result<Verb> deserialize(const nlohmann::json& value);
};

}  // namespace scrivlane::document
