// The "updater" plug-in: reads its settings at start-up, creates updaters for the
// application's own update task, and answers the updater page commands.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/app.h"
#include "shell/plugin.h"
#include "support/result.h"
#include "support/semver.h"
#include "update/download.h"
#include "update/settings.h"
#include "update/updater.h"

namespace morvane::update {

// Sends one JSON message to a page channel.
using ChannelSink = std::function<void(const nlohmann::json& message)>;
// Turns a command's channel argument ("onEvent") into a sink; the page bridge supplies it.
// Without one, progress messages are dropped.
using ChannelOpener = std::function<Result<ChannelSink>(
    const shell::AppHandle&, const shell::CommandRequest&, const nlohmann::json& argument)>;

struct PluginOptions {
  nlohmann::json settings;  // the "updater" entry of the plug-in settings
  std::string app_name;     // the package name, "Morvane"
  Version version;          // the package version, the one running
  BuildFacts build;
  std::optional<std::vector<std::string>> args;  // none: the process's own arguments
  std::filesystem::path executable;              // empty: the running executable
  std::function<void(int)> exit_process;         // none: std::_Exit
  ChannelOpener open_channel;
  TransferLimits limits;  // the application keeps the defaults; tests shorten them
};

class UpdaterPlugin : public std::enable_shared_from_this<UpdaterPlugin> {
 public:
  explicit UpdaterPlugin(PluginOptions options);

  // Reads the settings; an error fails the application's start-up.
  Result<void> init();
  // Creates an updater for one update attempt. Any thread, after init.
  Result<Updater> create_updater(const shell::AppHandle& app) const;
  // The page commands "check", "download", "install" and "download_and_install".
  // Needs the plug-in to be owned by a shared_ptr.
  bool handle_command(shell::AppHandle& app, shell::CommandRequest request,
                      shell::Responder respond);
  // Drops the kept updates and downloads (at exit).
  void forget_resources();

 private:
  using Resource = std::variant<AvailableUpdate, Bytes>;
  std::uint32_t keep(Resource resource);
  Result<Resource> find(std::uint32_t rid) const;

  PluginOptions options_;
  std::optional<Settings> settings_;
  mutable std::mutex mutex_;
  std::map<std::uint32_t, Resource> resources_;
  std::uint32_t next_rid_ = 1;
};

shell::Plugin make_updater_plugin(std::shared_ptr<UpdaterPlugin> updater);

// The process's arguments, program path first (from /proc/self/cmdline).
std::vector<std::string> process_arguments();

}  // namespace morvane::update
