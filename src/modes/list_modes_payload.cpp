/*
 * Reads the payload of the mode listing by handing a description of its two members to the generic
 * JSON record reader. Both members are defaulted, so an absent one keeps the value given in the
 * struct.
 */
#include "modes/list_modes_payload.h"

namespace scrivlane::modes {

namespace {

base::Result<bool> read_bool(const base::Json& value) {
  if (value.is_boolean()) return value.get<bool>();
  return base::fail(base::json_invalid_type(value, "a boolean", base::JsonNullText::UnitValue));
}

base::Result<std::string> read_string(const base::Json& value) {
  if (value.is_string()) return value.get<std::string>();
  return base::fail(base::json_invalid_type(value, "a string", base::JsonNullText::UnitValue));
}

base::JsonRecord<ListModes> make_record() {
  auto record = base::JsonRecord<ListModes>::structure(
      "ListModes", {base::json_member("ensure", &ListModes::ensure, read_bool, base::JsonPresence::Defaulted),
                    base::json_member("lang", &ListModes::lang, read_string, base::JsonPresence::Defaulted)});
  // The member readers name a null inside a member; this covers a null in place of the whole
  // payload.
  record.set_null_text(base::JsonNullText::UnitValue);
  return record;
}

}  // namespace

base::Result<ListModes> read_list_modes(const base::Json& value) {
  // Built once, on the first call; C++ makes this initialisation thread-safe.
  static const auto record = make_record();
  return record.read(value);
}

}  // namespace scrivlane::modes
