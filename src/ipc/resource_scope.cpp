/*
 * Reads the resource a caller names into one alternative of ResourceScope. The tag picks a row of
 * a table, and that row's record passes each member to its reader, so range and path rules stay
 * with the readers. For example, kind "document-current" with session 5 goes through
 * read_session_field and gives DocumentCurrent{5}.
 */
#include "ipc/resource_scope.h"

#include "ipc/document_ref.h"
#include "ipc/field_contract.h"
#include "ipc/session_field.h"

namespace scrivlane::ipc {

namespace {

base::Result<std::string> read_capability(const base::Json& value) {
  auto text = base::read_json_string(value);
  // Replaces an empty text with the contract error; a value that is not a string keeps the error
  // from read_json_string.
  if (text && text->empty()) return base::fail(capability_contract_error());
  return text;
}

}  // namespace

base::Result<ResourceScope> read_resource_scope(const base::Json& value) {
  using RS = ResourceScope;
  using base::json_member;
  using base::json_variant;
  using base::JsonRecord;
  // Row order is part of the wire format, because NameOrIndex also accepts a number as the tag: 0
  // is "document-current" and 2 is "app". Keep the rows in the order of the std::variant in
  // ResourceScope, and add new ones at the end.
  static const base::JsonTaggedEnum<RS> scope(
      "ResourceScope",
      {
          json_variant<RS>("document-current",
                           JsonRecord<RS::DocumentCurrent>::variant(
                               "ResourceScope", "DocumentCurrent",
                               {json_member("session", &RS::DocumentCurrent::session, read_session_field)})),
          json_variant<RS>("document-explicit",
                           JsonRecord<RS::DocumentExplicit>::variant(
                               "ResourceScope", "DocumentExplicit",
                               {json_member("document", &RS::DocumentExplicit::document, read_document_ref)})),
          json_variant<RS>("app", JsonRecord<RS::App>::variant("ResourceScope", "App", {})),
          json_variant<RS>("external-current",
                           JsonRecord<RS::ExternalCurrent>::variant(
                               "ResourceScope", "ExternalCurrent",
                               {json_member("capability", &RS::ExternalCurrent::capability, read_capability)})),
      },
      base::JsonTagForm::NameOrIndex);
  return scope.read(value);
}

}  // namespace scrivlane::ipc
