#include "client/issued_document_guard.h"

#include <mutex>
#include <string>

namespace scrivlane::client {

namespace {

std::mutex hook_mutex;
std::function<void()> wait_hook;  // guarded by hook_mutex

}  // namespace

ipc::V2CommandError unissued_document_error() {
  return ipc::V2CommandError::with_detail("stale-document", std::string(store::kUnissuedDocumentDetail));
}

void run_issued_document_wait_hook() {
  std::function<void()> hook;
  {
    std::lock_guard lock(hook_mutex);
    hook = wait_hook;
  }
  if (hook) hook();
}

std::function<void()> set_issued_document_wait_hook_for_testing(std::function<void()> hook) {
  std::lock_guard lock(hook_mutex);
  return std::exchange(wait_hook, std::move(hook));
}

}  // namespace scrivlane::client
