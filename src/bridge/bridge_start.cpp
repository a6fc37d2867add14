/*
 * Brings up an HTTP-agnostic loopback listener for the shell and publishes how to reach it. One
 * function runs the start in a fixed order: shared context, folder, token, socket, discovery file,
 * handler, accept thread. Each step feeds a later one, as the port and token must both be known
 * before the file is written. The first error that has no fallback ends the start and goes back to
 * the caller as a result. A thin wrapper runs the same start and keeps the server alive.
 */
#include "bridge/bridge_start.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "base/os_error.h"
#include "base/path.h"
#include "bridge/bridge_config_file.h"
#include "bridge/bridge_context.h"
#include "bridge/bridge_routes.h"
#include "client/published_context.h"
#include "ipc/shell_event_emitter.h"
#include "platform/app_folder.h"
#include "platform/durable_file.h"

namespace scrivlane::bridge {

namespace {

// A listening socket on 127.0.0.1:`port` with address reuse, close-on-exec and a backlog of 128.
base::OsResult<SocketFd> listen_loopback(uint16_t port) {
  SocketFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd.valid()) return base::os_fail(base::OsError::last());
  const int on = 1;
  // Must come before bind: it lets a restart take the port again while connections of an earlier
  // run are still in TIME_WAIT.
  if (::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0)
    return base::os_fail(base::OsError::last());
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    return base::os_fail(base::OsError::last());
  }
  if (::listen(fd.get(), 128) != 0) return base::os_fail(base::OsError::last());
  return fd;
}

// Asks the kernel for the bound port, because a socket bound to port 0 gets its real number only
// at bind.
base::OsResult<uint16_t> listener_port(const SocketFd& fd) {
  sockaddr_in address{};
  socklen_t length = sizeof address;
  if (::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    return base::os_fail(base::OsError::last());
  }
  return ntohs(address.sin_port);
}

// The folder with its parents, then 0700 (a failure of that is ignored).
base::Result<void> prepare_folder(const std::string& folder) {
  if (auto made = platform::create_folders(folder); !made) {
    return base::fail(fmt::format("cannot create the config directory: {}", made.error().text()));
  }
  if (auto dir = platform::open_folder(folder)) (void)platform::set_permissions(*dir, 0700);
  return {};
}

}  // namespace

base::Result<std::unique_ptr<BridgeServer>> start_bridge_server(platform::Shell& app,
                                                                const BridgeStartOptions& options) {
  // 1. The context, first: the context commands find it even when a later step fails.
  auto context = app.states().try_get<client::PublishedContext>();
  // A context that is already registered is kept, so state held by others stays shared; the second
  // lookup fetches the one just added.
  if (!context) {
    app.states().manage(std::make_shared<client::PublishedContext>());
    context = app.states().try_get<client::PublishedContext>();
  }

  // 2. The application folder.
  auto folder = platform::app_folder();
  if (!folder) return base::fail(fmt::format("cannot locate the config directory: {}", folder.error().text()));
  if (auto prepared = prepare_folder(*folder); !prepared) return std::unexpected(std::move(prepared.error()));
  const std::string config_path = base::join_path(*folder, kBridgeConfigFileName);

  // 3. The token.
  std::string token;
  // A readable token is reused, so clients that hold it keep working across restarts; if the read
  // fails, a new one is made.
  if (auto kept = read_bridge_token(config_path)) {
    token = std::move(*kept);
  } else {
    auto made = make_bridge_token();
    if (!made) return std::unexpected(std::move(made.error()));
    token = std::move(*made);
  }

  // 4. and 5. The listener and its port.
  auto listener = listen_loopback(options.port);
  // Any failure on the wanted port leads here, not just a busy one. If 5000 is taken, the kernel
  // might pick 40123, and that number goes into the discovery file.
  if (!listener) listener = listen_loopback(0);
  if (!listener) return base::fail(fmt::format("cannot listen on the loopback interface: {}", listener.error().text()));
  auto port = listener_port(*listener);
  if (!port) return base::fail(fmt::format("the loopback listener has no address: {}", port.error().text()));

  // 6. The discovery file.
  if (auto written = write_bridge_config_file(config_path, BridgeConfigFile{*port, token}); !written) {
    return std::unexpected(std::move(written.error()));
  }

  // 7. The handler.
  BridgeContext bridge;
  bridge.app = &app;
  // Null if no shared_ptr owns the shell; otherwise the handler shares ownership of it.
  bridge.keep = app.weak_from_this().lock();
  bridge.events = std::make_shared<ipc::ShellEventEmitter>(app);
  bridge.context = std::move(context);
  BridgeHandler handler = [bridge = std::move(bridge)](const BridgeRequest& request) {
    return handle_bridge_request(bridge, request);
  };

  // 8. The accept thread.
  auto server = BridgeServer::start(std::move(token), std::move(handler), std::move(*listener), options.limits);
  if (!server) return base::fail(fmt::format("cannot start the bridge thread: {}", server.error().text()));
  return std::move(*server);
}

base::Result<void> start_loopback_bridge(platform::Shell& app) {
  auto server = start_bridge_server(app);
  if (!server) return std::unexpected(std::move(server.error()));
  // The server runs for the rest of the process: nothing stops or joins it, not even the exit.
  static auto* const kept = new std::vector<std::unique_ptr<BridgeServer>>();
  kept->push_back(std::move(*server));
  return {};
}

}  // namespace scrivlane::bridge
