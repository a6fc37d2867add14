#include "document/model.h"
namespace scrivlane::document {
std::optional<std::string> Document::validate() const { return std::nullopt; }
}  // namespace scrivlane::document
