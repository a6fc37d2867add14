// The quick reading of a material record: one pass over the text of a record in its common form,
// for the listing of a whole folder.
#pragma once

#include <optional>
#include <string_view>

#include "materials/material_file.h"

namespace scrivlane::materials {

// The record of `text` when the text is valid UTF-8 holding one object whose members have only
// strings, null, true, false and plain non-negative integers as values, strings without "\u"
// escapes and member names without escapes, no known member twice, null and "bytes" only where
// the record takes them, and nothing but white space after it. None for anything else (which
// the general reader then reads, with its refusal texts). Whatever it answers is exactly what the
// general reader answers for the same text.
std::optional<MaterialFile> scan_material_file(std::string_view text);

}  // namespace scrivlane::materials
