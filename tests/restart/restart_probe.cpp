// A program that restarts itself through the headless shell, as the application does after an
// update. Started plainly, it runs the shell with its JSON-lines driver: the menu item "restart"
// restarts on the main thread, "restart-from-thread" from another thread; every run event is
// reported as {"type":"run-event","kind":K}. Before running, it blocks SIGTERM, SIGINT and SIGHUP,
// ignores SIGHUP and catches SIGINT, keeps a file and a folder open through the durable-file
// primitives, and marks its environment, so that the image it restarts
// into reports, as one line, its arguments, its open descriptors, which of the three signals are
// blocked or not at their default action, and the inode of its program file.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>

#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "platform/durable_file.h"
#include "platform/program_path.h"
#include "platform/shell/headless_shell.h"
#include "platform/shell/shell_driver.h"

namespace {

using nlohmann::json;
namespace platform = scrivlane::platform;

constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};

uint64_t program_inode() {
  struct stat st {};
  ::stat("/proc/self/exe", &st);
  return st.st_ino;
}

int report_relaunched(int argc, char** argv) {
  json line = {{"type", "relaunched"}, {"inode", program_inode()}};
  line["args"] = json::array();
  for (int i = 0; i < argc; ++i) line["args"].push_back(argv[i]);
  line["fds"] = json::array();
  DIR* dir = ::opendir("/proc/self/fd");
  while (dirent* e = ::readdir(dir)) {
    std::string name = e->d_name;
    if (name == "." || name == ".." || std::stoi(name) == ::dirfd(dir)) continue;
    line["fds"].push_back(std::stoi(name));
  }
  ::closedir(dir);
  std::sort(line["fds"].begin(), line["fds"].end());
  sigset_t blocked;
  ::sigprocmask(SIG_BLOCK, nullptr, &blocked);
  line["blocked"] = json::array();
  line["not_default"] = json::array();
  for (int sig : kSignals) {
    if (sigismember(&blocked, sig)) line["blocked"].push_back(sig);
    struct sigaction action {};
    ::sigaction(sig, nullptr, &action);
    if (action.sa_handler != SIG_DFL) line["not_default"].push_back(sig);
  }
  std::cout << line.dump() << std::endl;
  return 0;
}

void on_sigint(int) {}

}  // namespace

int main(int argc, char** argv) {
  platform::record_program_image(argc, argv);
  if (std::getenv("RESTART_PROBE_RELAUNCHED") != nullptr) return report_relaunched(argc, argv);

  sigset_t three;
  sigemptyset(&three);
  for (int sig : kSignals) sigaddset(&three, sig);
  ::sigprocmask(SIG_BLOCK, &three, nullptr);  // before any thread: every thread inherits it
  ::signal(SIGHUP, SIG_IGN);
  ::signal(SIGINT, on_sigint);
  ::setenv("RESTART_PROBE_RELAUNCHED", "1", 1);

  // Descriptors the core keeps open while it runs: a file and a folder.
  auto file = platform::open_file(argv[0], O_RDONLY);
  auto folder = platform::open_folder("/tmp");
  if (!file || !folder) return 2;

  auto started = platform::LineWriter::start(std::cout);
  if (!started) return 2;
  std::shared_ptr<platform::LineWriter> writer = std::move(*started);
  auto shell =
      std::make_shared<platform::HeadlessShell>([writer](std::string line) { writer->write(std::move(line)); });
  shell->set_restart_cleanup([writer] { writer->flush(); });
  shell->add_menu_event_handler([](platform::Shell& app, std::string_view id) {
    if (id == "restart") app.restart();
    if (id == "restart-from-thread") std::thread([&app] { app.restart(); }).detach();
  });
  if (!shell->build({"Probe", "0", "probe", {{"main", "main", "Probe", ""}}, {}})) return 2;
  shell->report(json{{"type", "started"}, {"inode", program_inode()}}.dump());
  if (!platform::start_input_reader(shell, std::cin)) return 2;
  int code = shell->run([writer](platform::Shell&, platform::RunEvent& event) {
    writer->write(json{{"type", "run-event"}, {"kind", static_cast<int>(event.kind)}}.dump());
  });
  writer->flush();
  return code;
}
