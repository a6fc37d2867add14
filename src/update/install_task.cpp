/*
 * Installs an update on a thread of its own and completes the claimed task with the result.
 * start_install_task passes an InstallTaskGuard to the thread, where run_install_task calls
 * check_and_install_update, forwards its percents to the reporter and hands the outcome or error
 * text to the coordinator. The guard carries the duty to complete the task: destroyed while still
 * armed, it completes it as cancelled.
 */
#include "update/install_task.h"

#include <memory>
#include <utility>

#include <fmt/format.h>

#include "base/named_thread.h"
#include "update/download_progress.h"
#include "update/gh_runner.h"

namespace scrivlane::update {

namespace {

constexpr std::string_view kCancelled = "rv:update-install install task was cancelled";
constexpr std::string_view kUnknownFailure = "rv:update-install unknown install failure";

// `error` as the failure of a step whose code is `code`: kept when it carries that code already,
// else "rv:{code} {its text}".
base::Error with_code(std::string_view code, const base::Error& error) {
  // For the code "update-manifest", an error "timed out" becomes "rv:update-manifest timed out".
  if (error.has_code(code)) return error;
  return base::Error(fmt::format("rv:{} {}", code, error.text()));
}

// Answers a view into `text`, which must outlive it. For " abc\n" first is 1 and last is 3, so 3
// characters from index 1 remain; text of white space alone gives an empty view.
std::string_view trim_white_space(std::string_view text) {
  constexpr std::string_view kWhite = " \t\n\v\f\r";
  const size_t first = text.find_first_not_of(kWhite);
  if (first == std::string_view::npos) return {};
  const size_t last = text.find_last_not_of(kWhite);
  return text.substr(first, last - first + 1);
}

void run_install_task(platform::Shell& app, InstallTaskGuard guard, ProgressEmitter emit) {
  const InstallProgressReporter reporter(guard.task_id(), guard.version(), guard.coordinator(), std::move(emit));
  auto installed = check_and_install_update(app, guard.coordinator().services(), guard.version(),
                                            [&reporter](uint64_t percent) { reporter(percent); });
  InstallResult result;
  if (installed) {
    result = InstallOutcome{guard.task_id(), guard.version()};
  } else {
    std::string text = installed.error().text();
    result = std::unexpected(text.empty() ? std::string(kUnknownFailure) : std::move(text));
  }
  guard.coordinator().complete(guard.task_id(), guard.version(), std::move(result));
  // Comes after complete; a guard still armed here would complete the same task again from its
  // destructor.
  guard.disarm();
}

}  // namespace

base::Result<std::string> check_and_install_update(platform::Shell& app, const UpdateServices& services,
                                                   std::string_view expected_version,
                                                   const std::function<void(uint64_t)>& report) {
  // Runs without a limit, so this blocks for as long as the client does. Its errors carry their
  // own codes and go back unchanged.
  auto output = run_gh("auth", "token", std::nullopt, services.candidates());
  if (!output) return std::unexpected(std::move(output.error()));
  const std::string_view token = trim_white_space(*output);

  std::unique_ptr<UpdateInstallerBuilder> builder = services.updater_builder(app);
  if (auto ok = builder->add_header("authorization", fmt::format("token {}", token)); !ok) {
    return std::unexpected(with_code("update-builder", ok.error()));
  }
  if (auto ok = builder->add_header("accept", "application/octet-stream"); !ok) {
    return std::unexpected(with_code("update-builder", ok.error()));
  }
  auto updater = builder->build();
  if (!updater) return std::unexpected(with_code("update-builder", updater.error()));

  // Two levels: the outer result says whether the check itself worked, the inner optional is empty
  // when no update is announced.
  auto announced = (*updater)->check();
  if (!announced) return std::unexpected(with_code("update-manifest", announced.error()));
  if (!*announced) return base::fail("rv:update-none");
  // The release may have changed since the task was claimed. With 1.2.0 claimed and 1.3.0
  // announced the task fails here, before anything is downloaded.
  if (**announced != expected_version) {
    return base::fail(fmt::format("rv:update-manifest expected {}, got {}", expected_version, **announced));
  }

  DownloadProgress progress(report);
  auto archive = (*updater)->download(
      [&progress](uint64_t length, std::optional<uint64_t> total) { progress.on_chunk(length, total); }, [] {});
  if (!archive) return std::unexpected(with_code("update-install", archive.error()));
  if (auto ok = (*updater)->install(*archive); !ok) return std::unexpected(with_code("update-install", ok.error()));
  return std::move(**announced);
}

InstallTaskGuard::InstallTaskGuard(std::string task_id, std::string version, UpdateTaskCoordinator coordinator)
    : task_id_(std::move(task_id)), version_(std::move(version)), coordinator_(std::move(coordinator)) {}

// Moves the duty to complete along with the strings: the source is disarmed, so only one of the
// two guards completes the task.
InstallTaskGuard::InstallTaskGuard(InstallTaskGuard&& other) noexcept
    : task_id_(std::move(other.task_id_)),
      version_(std::move(other.version_)),
      coordinator_(other.coordinator_),
      armed_(other.armed_) {
  other.armed_ = false;
}

// Without this a task whose thread never ran would stay Installing, and claim_install_task would
// go on answering Join for it.
InstallTaskGuard::~InstallTaskGuard() {
  if (armed_) coordinator_.complete(task_id_, version_, std::unexpected(std::string(kCancelled)));
}

void start_install_task(platform::Shell& app, const UpdateTaskCoordinator& coordinator, std::string task_id,
                        std::string version, ProgressEmitter emit) {
  // The guard sits in the closure; the closure is shared so that the thread helper may copy it.
  struct Closure {
    InstallTaskGuard guard;
    ProgressEmitter emit;
    // Shares ownership of the shell, if a shared pointer owns it, because the thread uses `app` by
    // reference.
    std::shared_ptr<platform::Shell> keep;
  };
  auto closure =
      std::make_shared<Closure>(Closure{InstallTaskGuard(std::move(task_id), std::move(version), coordinator),
                                        std::move(emit), app.weak_from_this().lock()});
  auto thread = base::NamedThread::start("update-install", [&app, closure]() mutable {
    // `mine` lives until run_install_task has returned, and `keep` with it.
    std::shared_ptr<Closure> mine = std::move(closure);
    run_install_task(app, std::move(mine->guard), std::move(mine->emit));
  });
  // When the thread did not start, the closure is released on return and its guard completes the
  // task as cancelled.
  if (thread) thread->detach();
}

}  // namespace scrivlane::update
