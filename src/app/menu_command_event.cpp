// The event a document command of the menu sends to the page.
#include "app/app_menu.h"
#include "app/shell_event_emitter.h"
#include "store/event_frame.h"

namespace scrivlane::app {

void send_menu_command(platform::Shell& app, std::string_view word) {
  ShellEventEmitter emitter(app);
  // An exhausted sequence sends nothing; a failed emission is ignored.
  (void)store::emit_framed_event(emitter, "v2-lifecycle-menu-command", store::EventScope::app(),
                                 [word](base::JsonWriter& w) { w.key("payload").string(word); });
}

}  // namespace scrivlane::app
