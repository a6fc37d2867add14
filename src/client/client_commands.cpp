/*
 * Registers the hello by pairing its payload reader with its body, so the body runs only on a
 * payload the reader accepted.
 */
#include "client/client_commands.h"

#include "client/client_hello.h"
#include "ipc/command_wrapper.h"

namespace scrivlane::client {

base::Result<void> register_client_commands(ipc::CommandTable& table) {
  return table.add(kClientHelloCommand, ipc::CommandRuns::Sync,
                   ipc::serve_command(read_client_hello_payload, v2_lifecycle_client_hello));
}

}  // namespace scrivlane::client
