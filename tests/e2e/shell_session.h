// End-to-end test kit: the development service, the real `morvane` program in a
// throw-away profile, and the X display it draws on (run under scripts/with-display.sh).
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace morvane::e2e {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The development service as this build's `morvane` reaches it.
inline const std::string kServicePort = std::to_string(MORVANE_SERVICE_PORT);
inline const std::string kHttpPort = std::to_string(MORVANE_DEVSERVICE_HTTP_PORT);
inline const std::string kDeskUrl = "https://localhost:" + kServicePort + "/desk";

// A child process with its output in a log file; stopped (SIGTERM) when dropped.
class Process {
 public:
  Process(const std::vector<std::string>& argv, const std::vector<std::string>& environment,
          const fs::path& log);
  ~Process();
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  pid_t pid() const { return pid_; }
  bool running();
  // The exit status once it has ended within `timeout` (128 + signal when killed).
  std::optional<int> wait(std::chrono::milliseconds timeout);
  void stop();

 private:
  pid_t pid_ = -1;
  std::optional<int> status_;
};

// The current environment with `overrides` ("NAME=value") replacing same-named entries.
std::vector<std::string> environment_with(const std::vector<std::string>& overrides);

// Polls `condition` every 50 ms until it holds or `timeout` passes.
bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds timeout = 15s);

// The development service on its fixed ports, with its pages' reports.
class DevService {
 public:
  // `args` go to the program (for example "--release-dir", a folder).
  explicit DevService(const fs::path& log, const std::vector<std::string>& args = {});
  nlohmann::json reports() const;
  // The first report of `kind` that `match` accepts, waiting up to `timeout`.
  std::optional<nlohmann::json> wait_for_report(
      const std::string& kind, const std::function<bool(const nlohmann::json& body)>& match,
      std::chrono::milliseconds timeout = 30s) const;
  // What /desk shows (see tools/devservice): {"solo": "<id>"}, {"frame": true}.
  void set_scenario(const nlohmann::json& scenario) const;
  void reset() const;  // forgets reports and the scenario

 private:
  Process process_;
};

// A throw-away HOME with XDG folders, a download folder and a recording default
// handler for http, https, mailto and tel links (so real GIO launches it).
class Profile {
 public:
  Profile();
  ~Profile();
  const fs::path& root() const { return root_; }
  std::vector<std::string> environment() const;
  fs::path app_config_dir() const;  // where ".window-state.json" lives
  fs::path app_data_dir() const;    // the web view's browsing data
  fs::path downloads() const;
  std::vector<std::string> opened() const;  // what the default handler was given, in order

 private:
  fs::path root_;
};

// The `morvane` program in a profile.
class Shell {
 public:
  explicit Shell(const Profile& profile);
  Process& process() { return process_; }
  std::string log() const;

 private:
  fs::path log_;
  Process process_;
};

// The X display, through xdotool, xprop, xwininfo and wmctrl.
namespace x11 {
using WindowId = std::uint64_t;
std::vector<WindowId> find_windows(const std::string& exact_title);
std::optional<WindowId> wait_for_window(const std::string& exact_title,
                                        std::chrono::milliseconds timeout = 30s);
std::vector<WindowId> client_windows();  // the window manager's list of managed windows
std::string title(WindowId window);
struct Size {
  int width = 0, height = 0;
  friend bool operator==(const Size&, const Size&) = default;
};
Size size(WindowId window);  // the client area
std::optional<Size> min_size(WindowId window);
bool is_maximized(WindowId window);
void click(WindowId window, int x, int y);
void close(WindowId window);  // as the user would: through the window manager
}  // namespace x11

}  // namespace morvane::e2e
