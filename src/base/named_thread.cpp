#include "base/named_thread.h"

#include <pthread.h>

#include "base/panic.h"

namespace scrivlane::base {

namespace {
thread_local std::string t_name;
}

struct NamedThread::Outcome {
  std::optional<std::string> panic;
};

std::string kernel_thread_name(std::string_view name) {
  constexpr size_t kMax = 15;
  if (name.size() <= kMax) return std::string(name);
  size_t cut = kMax;
  // Step back over continuation bytes so that a multi-byte character is not split.
  while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
  return std::string(name.substr(0, cut));
}

const std::string& current_thread_name() { return t_name; }

void set_current_thread_name(std::string_view name) {
  t_name = std::string(name);
  pthread_setname_np(pthread_self(), kernel_thread_name(name).c_str());
}

NamedThread::NamedThread(std::string name, std::function<void()> body)
    : name_(std::move(name)), outcome_(std::make_shared<Outcome>()) {
  thread_ = std::thread([name = name_, outcome = outcome_, body = std::move(body)] {
    set_current_thread_name(name);
    try {
      body();
    } catch (...) {
      outcome->panic = panic_text(std::current_exception());
    }
  });
}

NamedThread& NamedThread::operator=(NamedThread&& other) noexcept {
  if (this != &other) {
    if (thread_.joinable()) thread_.detach();
    name_ = std::move(other.name_);
    outcome_ = std::move(other.outcome_);
    thread_ = std::move(other.thread_);
  }
  return *this;
}

NamedThread::~NamedThread() {
  if (thread_.joinable()) thread_.detach();
}

std::optional<std::string> NamedThread::join() {
  if (!thread_.joinable()) return std::nullopt;
  thread_.join();
  return outcome_->panic;
}

void NamedThread::detach() {
  if (thread_.joinable()) thread_.detach();
}

}  // namespace scrivlane::base
