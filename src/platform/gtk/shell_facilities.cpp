#include "platform/gtk/shell_facilities.h"

#include "platform/gtk/gtk_shell.h"
#include "platform/gtk/image_resource.h"

namespace scrivlane::platform::gtk {

ShellFacilities::ShellFacilities(GtkShell& shell) : shell_(shell) {}

ShellFacilities::~ShellFacilities() = default;

bool ShellFacilities::run(const std::string& name, Invocation& call) {
  return run_image_facility(resources_, name, call, call.responder);
}

void ShellFacilities::window_created(const std::string&) {}

ShellFacilities& GtkShell::facilities() {
  if (!facilities_) facilities_ = std::make_shared<ShellFacilities>(*this);
  return *facilities_;
}

}  // namespace scrivlane::platform::gtk
