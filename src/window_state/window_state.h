// The "window-state" plug-in: windows reopen with the size, position and state they were
// closed with. Records live in memory while the application runs and are written at exit.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "shell/app.h"
#include "shell/plugin.h"
#include "support/result.h"
#include "window_state/placement_cache.h"
#include "window_state/state_flags.h"

namespace morvane::window_state {

inline constexpr const char* kPluginName = "window-state";

struct WindowStateOptions {
  std::string filename = ".window-state.json";  // in the application configuration directory
  StateFlags flags{55};                         // everything but visibility
};

// The plug-in's operations, for native callers. Window work runs on the main thread.
class WindowState {
 public:
  explicit WindowState(WindowStateOptions options);

  const std::string& filename() const { return options_.filename; }
  StateFlags flags() const { return options_.flags; }
  PlacementCache& cache() { return *cache_; }

  Result<std::filesystem::path> file_path(const shell::AppHandle& app) const;

  // Fills the cache from the file. A missing or unusable file is an empty cache, not a
  // failure: the returned error says why the file was ignored, for whoever cares.
  Result<void> load(const shell::AppHandle& app);
  // Restore, a default record if none, then tracking.
  void window_ready(shell::Window& window);
  Result<void> restore(shell::Window& window, StateFlags flags);
  // Refreshes the records of live windows and writes the file. Main thread.
  Result<void> save(const shell::AppHandle& app, StateFlags flags);

  // "filename", "save_window_state", "restore_state"; false for any other command.
  bool handle_command(shell::AppHandle& app, shell::CommandRequest request,
                      shell::Responder respond);

 private:
  WindowStateOptions options_;
  std::shared_ptr<PlacementCache> cache_;
};

shell::Plugin make_window_state_plugin(std::shared_ptr<WindowState> state);
shell::Plugin make_window_state_plugin(WindowStateOptions options);

}  // namespace morvane::window_state
