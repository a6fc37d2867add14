// The program image of the process, kept from start-up for the restart into an update.
//
// The restart must start the program file as it is on disk now, at the path the process was
// started from: an update replaces that file by rename, so /proc/self/exe read at restart time
// names the old image. The path is therefore read from /proc/self/exe once, in process entry,
// together with the process's arguments.
//
// The restart executes that path with those arguments in place of the process. Every descriptor
// the core opens is close-on-exec, so the new image inherits only 0, 1 and 2. Signal masks and
// ignored signals survive an exec, so the restart first empties the calling thread's signal mask
// and sets SIGTERM, SIGINT and SIGHUP to their default action: the new image starts with them
// unblocked and at their default action, as a process started afresh does.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace scrivlane::platform {

struct ProgramImage {
  std::string path;               // the program file as /proc/self/exe named it at start-up
  std::vector<std::string> args;  // the arguments, the program's own name first
};

// Reads /proc/self/exe and keeps it with `argv`. Called once, in process entry, while the process
// has one thread. When the link cannot be read the reason is kept and a later restart reports it.
void record_program_image(int argc, char** argv);

// The image recorded at start-up; none before record_program_image or when the link could not be
// read.
std::optional<ProgramImage> recorded_program_image();

// Executes the recorded image in place of the process (see above); never returns. When there is
// no recorded image or the exec fails, writes the reason to standard error and ends the process
// with status 101.
[[noreturn]] void exec_program_image();

}  // namespace scrivlane::platform
