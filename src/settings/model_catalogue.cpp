/*
 * Writes a model list as compact JSON by appending to one string, in vector order; the string
 * values go through append_json_string, which has to supply their quotes, as none are written
 * here.
 */
#include "settings/model_catalogue.h"

#include "base/json_writer.h"

namespace scrivlane::settings {

std::string provider_models_to_json(const std::vector<ProviderModel>& models) {
  std::string out = "[";
  for (size_t i = 0; i < models.size(); ++i) {
    const ProviderModel& m = models[i];
    if (i > 0) out += ',';
    out += "{\"id\":";
    base::append_json_string(out, m.id);
    out += ",\"label\":";
    base::append_json_string(out, m.label);
    out += ",\"efforts\":[";
    for (size_t j = 0; j < m.efforts.size(); ++j) {
      // The comma precedes each element but the first, so no efforts give [] and two give
      // ["low","high"].
      if (j > 0) out += ',';
      base::append_json_string(out, m.efforts[j]);
    }
    out += "],\"defaultEffort\":";
    base::append_json_string(out, m.defaultEffort);
    out += '}';
  }
  out += ']';
  return out;
}

}  // namespace scrivlane::settings
