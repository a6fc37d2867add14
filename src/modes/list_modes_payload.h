// The payload of the mode listing: {ensure, lang}, or the array [ensure, lang].
#pragma once

#include <string>

#include "base/json_reader.h"

namespace scrivlane::modes {

struct ListModes {
  bool ensure = false;  // create the folder with the sample mode when it does not exist
  std::string lang;     // the page's language: exactly "en" chooses the English sample

  friend bool operator==(const ListModes&, const ListModes&) = default;
};

// Both members optional ({} and [] read the defaults). Refusals, null named "unit value":
// "unknown field `{}`, expected `ensure` or `lang`"; "invalid type: {}, expected a boolean" or
// "... a string"; "invalid length {n}, expected fewer elements in array" past two elements;
// "invalid type: {}, expected struct ListModes" for any other value.
base::Result<ListModes> read_list_modes(const base::Json& value);

}  // namespace scrivlane::modes
