#include "ipc/pane_instance_wire.h"

namespace scrivlane::ipc {

void json_write_pane_instance_entry(base::JsonWriter& object, std::string_view key, const PaneInstanceIdWire& value) {
  object.key(key).begin_object();
  object.key("clientRun").string(value.client_run);
  object.key("sequence").uint(value.sequence);
  object.end_object();
}

}  // namespace scrivlane::ipc
