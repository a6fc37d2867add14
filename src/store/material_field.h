// The three recoverable fields of a material, in the order they are visited, digested and sorted.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace scrivlane::store {

enum class MaterialField : uint8_t { Note = 0, Title = 1, Cite = 2 };

inline constexpr MaterialField kMaterialFields[] = {MaterialField::Note, MaterialField::Title, MaterialField::Cite};

// "note", "title", "cite".
std::string_view material_field_name(MaterialField field);

}  // namespace scrivlane::store
