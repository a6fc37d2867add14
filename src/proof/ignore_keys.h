// The keys of an ignore list as JSON gives them: the list file, the keys an add merges in and the
// keys a check passes over are each an array of strings.
#pragma once

#include <string>
#include <vector>

#include "base/error.h"
#include "base/json_reader.h"

namespace scrivlane::proof {

// The strings of a JSON array, in order ("invalid type: {}, expected a sequence" for anything but
// an array, the string reader's message for an element that is no string).
base::Result<std::vector<std::string>> read_ignore_keys(const base::Json& value);

}  // namespace scrivlane::proof
