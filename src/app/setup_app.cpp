#include "app/setup_app.h"

#include <fmt/format.h>

#include "base/named_thread.h"
#include "bridge/bridge_start.h"
#include "ipc/shell_event_emitter.h"
#include "lifecycle/effect_adapter_factory.h"
#include "lifecycle/transition_backend.h"
#include "platform/shell/shell_command_support.h"
#include "quit/emergency_exit.h"
#include "store/doc_state.h"
#include "store/snapshot_delivery.h"

namespace scrivlane::app {

platform::MessageDialog bridge_failure_dialog(platform::Shell& app, std::string_view failure,
                                              platform::UiLanguage language) {
  platform::MessageDialog d;
  if (language == platform::UiLanguage::Chinese) {
    d.title = "听写接口没有启动";
    d.message =
        fmt::format("varek 暂时无法把听写的文字送进墨岚：{}\n\n写作不受影响。重新打开墨岚会再试一次。", failure);
  } else {
    d.title = "Dictation bridge did not start";
    d.message = fmt::format(
        "varek cannot send dictated text into Scrivlane right now: {}\n\nWriting is unaffected. Reopening "
        "Scrivlane tries again.",
        failure);
  }
  d.level = platform::DialogLevel::Warning;
  if (app.has_window("main")) d.parent_window = "main";
  return d;
}

void report_bridge_failure(platform::Shell& app, std::string_view failure) {
  app.show_message_dialog(bridge_failure_dialog(app, failure, platform::ui_language()));
}

base::Result<void> setup_app(platform::Shell& app) {
  // The one shell-backed event emitter, for the effects and the snapshot delivery.
  auto emitter = std::make_shared<ipc::ShellEventEmitter>(app);
  // The lifecycle coordinator: the transition backend, the effect planner around the application's
  // effect adapter, and the effect runtime.
  if (app.states().has<lifecycle::LifecycleCoordinator>())
    return base::fail("lifecycle coordinator was already managed");
  auto coordinator =
      std::make_shared<lifecycle::LifecycleCoordinator>(lifecycle::make_lifecycle_effect_adapter(app, emitter));
  app.states().manage(coordinator);
  // The emergency exit's run operation, bound to this application handle.
  if (app.states().has<quit::EmergencyExitCoordinator>()) {
    return base::fail("emergency exit coordinator was already managed");
  }
  app.states().manage(quit::EmergencyExitCoordinator::bound_to(app));
  // The drain of the attempts handed to the background, for the rest of the process.
  auto drain = base::NamedThread::start(
      "lifecycle-effect-drain", [effects = coordinator->effects] { lifecycle::lifecycle_effect_drain(effects); });
  if (!drain) return base::fail(fmt::format("could not start lifecycle effect drainer: {}", drain.error().text()));
  drain->detach();
  // The snapshot delivery thread, at most once per process (the state remembers it was started).
  auto delivery = platform::require_state<store::DocumentSnapshotDeliveryState>(app);
  if (!delivery) return std::unexpected(std::move(delivery.error()));
  auto doc_state = platform::require_state<store::DocState>(app);
  if (!doc_state) return std::unexpected(std::move(doc_state.error()));
  if (auto started = store::start_snapshot_delivery(*delivery, *doc_state, emitter); !started) {
    return base::fail(fmt::format("cannot start the snapshot delivery thread: {}", started.error().text()));
  }
  // The dictation bridge: its start registers the published writing context first and prepares
  // the application folder; when it fails, the user is told and the application runs without it.
  if (auto bridge = bridge::start_loopback_bridge(app); !bridge) report_bridge_failure(app, bridge.error().text());
  return {};
}

}  // namespace scrivlane::app
