/*
 * Maps each field to its lowercase name; a value outside the enum gives an empty string.
 */
#include "store/material_field.h"

namespace scrivlane::store {

std::string_view material_field_name(MaterialField field) {
  switch (field) {
    case MaterialField::Note:
      return "note";
    case MaterialField::Title:
      return "title";
    case MaterialField::Cite:
      return "cite";
  }
  return "";
}

}  // namespace scrivlane::store
