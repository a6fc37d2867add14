// Bringing the dictation bridge up, once per process, from the setup step.
//
// In order, the first failing step ending the start with its text:
//   1. the PublishedContext: registered with the shell unless one is registered already; the
//      bridge serves whichever is registered. Done first, so the context commands find it
//      whatever happens later;
//   2. the application folder (platform::app_folder): "cannot locate the config directory: {}";
//      created with its parents, "cannot create the config directory: {}"; then restricted to
//      0700, a failure of which is ignored;
//   3. the token: kept from "api.json" (bridge_config_file.h), else a new one ("cannot make the
//      bridge token: {}");
//   4. a loopback listener on 127.0.0.1, the given port (8737) if it binds, else one the system
//      assigns: "cannot listen on the loopback interface: {}" with the second failure;
//   5. its port: "the loopback listener has no address: {}";
//   6. "api.json" naming port and token: "cannot write {} ({}): {}";
//   7. the handler, handle_bridge_request bound to the shell and the context of step 1;
//   8. the accept thread "varek-bridge-accept": "cannot start the bridge thread: {}".
// A failure after step 4 closes the listener, so its port is free again.
#pragma once

#include <cstdint>
#include <memory>

#include "base/error.h"
#include "bridge/bridge_limits.h"
#include "bridge/bridge_server.h"
#include "platform/shell/shell.h"

namespace scrivlane::bridge {

inline constexpr uint16_t kBridgePort = 8737;

struct BridgeStartOptions {
  uint16_t port = kBridgePort;  // tried first; 0 asks the system at once
  BridgeLimits limits;
};

// The steps above; the server, for a caller (a test) that stops what it started.
base::Result<std::unique_ptr<BridgeServer>> start_bridge_server(platform::Shell& app,
                                                                const BridgeStartOptions& options = {});

// The application's start: the steps above on port 8737; the server then runs for the rest of
// the process and is never stopped. Called once, on the thread of the setup step.
base::Result<void> start_loopback_bridge(platform::Shell& app);

}  // namespace scrivlane::bridge
