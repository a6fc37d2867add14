/*
 * Turns JSON into a Verb through one table that ties a wire tag to a variant and its members. Two
 * templates build the rows, one for variants with a node alone and one for those with a second
 * text; deserialize hands the value to the table, which picks the row by tag.
 */
#include "document/verb.h"

#include <nlohmann/json.hpp>

#include "base/json_reader.h"

namespace scrivlane::document {
namespace {

using base::json_member;
using base::JsonMember;
using base::JsonPresence;
using base::JsonRecord;
using base::JsonUnknownMembers;
using base::read_json_string;

// A variant whose only member is the node.
template <class V>
base::JsonVariant<Verb> node_only(std::string_view tag, std::string_view name) {
  // The tag is matched against the input, while the name goes into messages such as "struct
  // variant Verb::Merge with 1 element".
  return base::json_variant<Verb>(
      tag, JsonRecord<V>::variant("Verb", name, {json_member("node", &V::node, read_json_string)},
                                  JsonUnknownMembers::Ignore));
}

// A variant with the node and one more text, which may be missing (an empty title) or not.
template <class V>
base::JsonVariant<Verb> node_and(std::string_view tag, std::string_view name, std::string_view second,
                                 std::string V::*field, JsonPresence presence) {
  // The member order is also the order of the array form, so node stays first: ["move","A","P"]
  // gives node A and parent P.
  return base::json_variant<Verb>(tag, JsonRecord<V>::variant("Verb", name,
                                                              {json_member("node", &V::node, read_json_string),
                                                               json_member(second, field, read_json_string, presence)},
                                                              JsonUnknownMembers::Ignore));
}

const base::JsonTaggedEnum<Verb>& verb_reader() {
  constexpr auto kOptional = JsonPresence::Defaulted;
  constexpr auto kRequired = JsonPresence::Required;
  // Built on the first call and shared by later ones; the language lets only one thread run this
  // initialization.
  static const base::JsonTaggedEnum<Verb> reader(
      "Verb",
      {
          node_and<Verb::Add>("add", "Add", "title", &Verb::Add::title, kOptional),
          node_and<Verb::AddBefore>("add_before", "AddBefore", "title", &Verb::AddBefore::title, kOptional),
          node_and<Verb::Child>("child", "Child", "title", &Verb::Child::title, kOptional),
          node_only<Verb::Merge>("merge", "Merge"),
          node_only<Verb::Promote>("promote", "Promote"),
          node_only<Verb::Demote>("demote", "Demote"),
          node_and<Verb::Move>("move", "Move", "parent", &Verb::Move::parent, kRequired),
          node_only<Verb::MoveUp>("move_up", "MoveUp"),
          node_only<Verb::MoveDown>("move_down", "MoveDown"),
          node_and<Verb::MoveBefore>("move_before", "MoveBefore", "target", &Verb::MoveBefore::target, kRequired),
          node_and<Verb::MoveAfter>("move_after", "MoveAfter", "target", &Verb::MoveAfter::target, kRequired),
          node_and<Verb::Wrap>("wrap", "Wrap", "title", &Verb::Wrap::title, kRequired),
          node_only<Verb::Aside>("aside", "Aside"),
          node_and<Verb::Rename>("rename", "Rename", "title", &Verb::Rename::title, kRequired),
          node_only<Verb::Rel>("rel", "Rel"),
          node_only<Verb::Epi>("epi", "Epi"),
          node_only<Verb::Status>("status", "Status"),
          node_only<Verb::Delete>("delete", "Delete"),
      });
  return reader;
}

}  // namespace

const std::string& Verb::node() const {
  // The return type is spelled out because a lambda with a deduced type would return a copy, and
  // the reference handed to the caller would dangle. A variant without a `node` member would not
  // compile here.
  return std::visit([](const auto& v) -> const std::string& { return v.node; }, value);
}

base::Result<Verb> Verb::deserialize(const nlohmann::json& value) { return verb_reader().read(value); }

}  // namespace scrivlane::document
