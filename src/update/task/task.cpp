#include "update/task/task.h"

#include <future>
#include <system_error>
#include <thread>

#include "update/download.h"
#include "update/installer.h"
#include "update/plugin.h"
#include "update/task/prompt.h"

namespace morvane::update {

AttemptEnd run_attempt(AttemptSteps& steps) {
  if (!steps.create_updater()) return AttemptEnd::NoUpdater;
  auto version = steps.check();
  if (!version) return AttemptEnd::CheckFailed;
  if (!*version) return AttemptEnd::UpToDate;
  if (!steps.download()) return AttemptEnd::DownloadFailed;
  if (!steps.ask_restart(**version)) return AttemptEnd::Declined;
  (void)steps.install();  // returns only when the installer could not be started
  return AttemptEnd::InstallFailed;
}

void run_update_loop(const std::function<std::unique_ptr<AttemptSteps>()>& make_steps,
                     const Pause& pause) {
  do {
    // The steps die here, so nothing of one attempt reaches the next.
    run_attempt(*make_steps());
  } while (pause(kPauseBetweenAttempts));
}

namespace {

// Runs `work` on the executor and waits for it on this (plain) thread.
template <class F>
auto on_executor(const shell::AppHandle& handle, F work) -> decltype(work()) {
  try {
    return Executor::block_on(handle.executor().submit(std::move(work)));
  } catch (const std::future_error&) {
    return fail("the application is shutting down");
  }
}

}  // namespace

UpdaterSteps::UpdaterSteps(shell::AppHandle handle, std::function<Result<Updater>()> create)
    : handle_(std::move(handle)), create_(std::move(create)) {}

Result<void> UpdaterSteps::create_updater() {
  auto updater = create_();
  if (!updater) return std::unexpected(updater.error());
  updater_ = std::move(*updater);
  return {};
}

Result<std::optional<std::string>> UpdaterSteps::check() {
  auto found = on_executor(handle_, [this] { return update::check(*updater_); });
  if (!found) return std::unexpected(found.error());
  if (!*found) return std::optional<std::string>{};
  update_ = std::move(**found);
  return std::optional<std::string>{update_->version};
}

Result<void> UpdaterSteps::download() {
  // Progress and the end of the body are of no interest here. The bytes are stored by
  // the worker rather than passed through the future, where GCC 12 at -O2 warns
  // falsely (free-nonheap-object) about an expected<vector>.
  return on_executor(handle_, [this]() -> Result<void> {
    auto bytes = update::download(*update_, {}, {});
    if (!bytes) return std::unexpected(bytes.error());
    installer_ = std::move(*bytes);
    return {};
  });
}

bool UpdaterSteps::ask_restart(const std::string& version) {
  return update::ask_restart(handle_, version);
}

Result<void> UpdaterSteps::install() {
  return update::install(*update_, installer_);
}

void run_update_task(shell::AppHandle handle, std::function<Result<Updater>()> create) {
  run_update_loop([&] { return std::make_unique<UpdaterSteps>(handle, create); },
                  [](std::chrono::seconds pause) {
                    std::this_thread::sleep_for(pause);
                    return true;
                  });
  std::terminate();  // the application's pause never ends the loop
}

std::function<void(shell::AppHandle)> update_task(std::shared_ptr<const UpdaterPlugin> updater) {
  return [updater](shell::AppHandle handle) {
    run_update_task(handle, [&] { return updater->create_updater(handle); });
  };
}

Result<void> start_update_thread(shell::AppHandle handle,
                                 std::shared_ptr<const UpdaterPlugin> updater) {
  try {
    std::thread([handle, task = update_task(std::move(updater))] { task(handle); }).detach();
  } catch (const std::system_error&) {
    return fail("failed to spawn thread");
  }
  return {};
}

}  // namespace morvane::update
