/*
 * Keeps the program's path and arguments in one locked record and later replaces the process with
 * that program. record_program_image must run first; otherwise exec_program_image ends the process
 * with the record's initial failure text.
 */
#include "platform/program_path.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>

namespace scrivlane::platform {

namespace {

struct Recorded {
  std::mutex mu;
  std::optional<ProgramImage> image;
  std::string failure = "the program path was not read at start-up";
};

// Never destroyed: a restart may run while the process is ending.
Recorded& recorded() {
  static auto* r = new Recorded();
  return *r;
}

[[noreturn]] void fail_restart(const std::string& reason) {
  std::fprintf(stderr, "cannot restart the application: %s\n", reason.c_str());
  std::fflush(stderr);
  ::_exit(101);
}

}  // namespace

void record_program_image(int argc, char** argv) {
  std::string path(4096, '\0');
  ssize_t n = ::readlink("/proc/self/exe", path.data(), path.size());
  Recorded& r = recorded();
  std::lock_guard lock(r.mu);
  // readlink cuts a long path without an error, so a result that fills all 4096 bytes counts as
  // too long.
  if (n < 0 || static_cast<size_t>(n) >= path.size()) {
    r.failure = n < 0 ? std::string("cannot read /proc/self/exe: ") + std::strerror(errno)
                      : std::string("the program path is too long");
    r.image.reset();
    return;
  }
  // readlink writes no terminator; its result is the length.
  path.resize(static_cast<size_t>(n));
  ProgramImage image{std::move(path), {}};
  for (int i = 0; i < argc; ++i) image.args.emplace_back(argv[i]);
  r.image = std::move(image);
}

std::optional<ProgramImage> recorded_program_image() {
  Recorded& r = recorded();
  std::lock_guard lock(r.mu);
  return r.image;
}

void exec_program_image() {
  // Copied out so that the lock is released before the exec or the exit.
  std::optional<ProgramImage> image;
  std::string failure;
  {
    Recorded& r = recorded();
    std::lock_guard lock(r.mu);
    image = r.image;
    failure = r.failure;
  }
  if (!image) fail_restart(failure);
  std::vector<char*> argv;
  argv.reserve(image->args.size() + 1);
  // These pointers lead into the local copy, which must stay unchanged until execv.
  for (std::string& a : image->args) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) ::signal(sig, SIG_DFL);
  sigset_t none;
  sigemptyset(&none);
  ::pthread_sigmask(SIG_SETMASK, &none, nullptr);
  ::execv(image->path.c_str(), argv.data());
  // Reached only when execv fails, since on success it does not return.
  fail_restart(image->path + ": " + std::strerror(errno));
}

}  // namespace scrivlane::platform
