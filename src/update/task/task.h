// The background update task: at start and then 21 600 s after each attempt ends,
// check the release manifest, download and verify a newer installer, ask the user to
// restart, and on "Restart" hand over to the installer. Every failure just ends the
// attempt; nothing is shown or logged.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "shell/app.h"
#include "support/result.h"
#include "update/plugin.h"
#include "update/updater.h"

namespace morvane::update {

inline constexpr std::chrono::seconds kPauseBetweenAttempts{21600};

// One attempt's steps, in calling order. Each attempt gets fresh steps, so the
// updater, the available update and the installer bytes die with the attempt.
class AttemptSteps {
 public:
  virtual ~AttemptSteps() = default;
  virtual Result<void> create_updater() = 0;
  // The new version's text (no leading "v"), or none when nothing newer is announced.
  virtual Result<std::optional<std::string>> check() = 0;
  // Downloads the installer into memory and verifies its signature.
  virtual Result<void> download() = 0;
  // Shows the restart prompt and waits; true for "Restart".
  virtual bool ask_restart(const std::string& version) = 0;
  // On success the process ends; it returns only with an error.
  virtual Result<void> install() = 0;
};

// Where an attempt stopped (tests read it; the task itself drops it).
enum class AttemptEnd { NoUpdater, CheckFailed, UpToDate, DownloadFailed, Declined, InstallFailed };

AttemptEnd run_attempt(AttemptSteps& steps);

// Waits between attempts; returning false ends the loop (tests only: the
// application's pause always returns true).
using Pause = std::function<bool(std::chrono::seconds)>;

// Runs attempts until `pause` says stop, which the application's never does.
void run_update_loop(const std::function<std::unique_ptr<AttemptSteps>()>& make_steps,
                     const Pause& pause);

// The steps on the updater plug-in and the restart prompt. `create` makes the updater
// for each attempt; the network work runs on the application's executor.
class UpdaterSteps final : public AttemptSteps {
 public:
  UpdaterSteps(shell::AppHandle handle, std::function<Result<Updater>()> create);
  Result<void> create_updater() override;
  Result<std::optional<std::string>> check() override;
  Result<void> download() override;
  bool ask_restart(const std::string& version) override;
  Result<void> install() override;

 private:
  shell::AppHandle handle_;
  std::function<Result<Updater>()> create_;
  std::optional<Updater> updater_;
  std::optional<AvailableUpdate> update_;
  std::vector<std::uint8_t> installer_;
};

// The whole update thread's body: never returns.
[[noreturn]] void run_update_task(shell::AppHandle handle, std::function<Result<Updater>()> create);

// The update thread's body, for a setup hook that starts the thread itself: runs the
// task with updaters from `updater` and never returns.
std::function<void(shell::AppHandle)> update_task(std::shared_ptr<const UpdaterPlugin> updater);

// For the setup hook: starts the update thread, detached, with updaters from the
// application's updater plug-in. Fails with "failed to spawn thread" when the thread
// cannot be created.
Result<void> start_update_thread(shell::AppHandle handle,
                                 std::shared_ptr<const UpdaterPlugin> updater);

}  // namespace morvane::update
