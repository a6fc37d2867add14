// The event a document command of the menu sends to the page.
#include "app/app_menu.h"
#include "ipc/event_frame.h"
#include "ipc/shell_event_emitter.h"

namespace scrivlane::app {

void send_menu_command(platform::Shell& app, std::string_view word) {
  ipc::ShellEventEmitter emitter(app);
  // An exhausted sequence sends nothing; a failed emission is ignored.
  (void)ipc::emit_framed_event(emitter, "v2-lifecycle-menu-command", ipc::EventScope::app(),
                               [word](base::JsonWriter& w) { w.key("payload").string(word); });
}

}  // namespace scrivlane::app
