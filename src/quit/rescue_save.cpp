/*
 * Passes the shell's managed document to the store's emergency save, on the caller's thread or on
 * one started for it.
 */
#include "quit/rescue_save.h"

#include <optional>
#include <string>
#include <utility>

#include "store/doc_state.h"
#include "store/emergency_save.h"
#include "store/recovery_bundle.h"

namespace scrivlane::quit {

void run_rescue_save(platform::Shell& app) {
  const std::optional<std::string> rescue_folder = store::resolve_rescue_dir_quiet();
  store::DocState* state = app.states().find<store::DocState>();
  if (state == nullptr) return;
  store::EmergencySteps steps;  // private to this call; nobody reads it
  store::emergency_save(*state, rescue_folder, steps, std::nullopt);
}

void rescue_thread_main(std::shared_ptr<platform::Shell> app) {
  run_rescue_save(*app);
  // The shell reference used above depends on this handle, so it is released only afterwards.
  app.reset();
}

}  // namespace scrivlane::quit
