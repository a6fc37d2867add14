// A file manager on the session bus for the tests on a display: it owns
// "org.freedesktop.FileManager1", accepts every ShowItems and records the addresses it was asked to
// show, so that revealing an item starts no program of the machine. Made and read on the main
// thread, whose main loop serves its calls.
#pragma once

#include <gio/gio.h>

#include <string>
#include <vector>

namespace scrivlane::platform::gtk::testing {

class FakeFileManager {
 public:
  FakeFileManager();
  ~FakeFileManager();
  FakeFileManager(const FakeFileManager&) = delete;
  FakeFileManager& operator=(const FakeFileManager&) = delete;

  // True once it is on the bus under its name.
  bool ready() const { return bus_ && object_ && owned_; }
  // The addresses of every ShowItems so far, in order.
  const std::vector<std::string>& shown() const { return shown_; }

 private:
  GDBusConnection* bus_ = nullptr;
  GDBusNodeInfo* node_ = nullptr;
  guint object_ = 0;
  bool owned_ = false;
  std::vector<std::string> shown_;
};

}  // namespace scrivlane::platform::gtk::testing
