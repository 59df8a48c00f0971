/*
 * Describes and opens the application's single window. make_setup_hook returns the closure the
 * shell runs once the event loop is ready. That closure first starts the optional update task
 * through the injected spawner, then builds the window description and asks the app to create it.
 * The description loads /desk on the service host over https. It routes navigation and new-window
 * requests to the link policy, with the app handle and service hostname captured by value.
 */
#include "app/main_window.h"

#include <filesystem>
#include <system_error>
#include <thread>

#include "app/link_policy.h"

namespace morvane::app {

// std::thread reports a failed start by throwing system_error, which becomes an error result here.
Result<void> spawn_detached_thread(std::function<void()> work) {
  try {
    std::thread(std::move(work)).detach();
    return {};
  } catch (const std::system_error& e) {
    return fail(e.what());
  }
}

Result<shell::WindowDescription> describe_main_window(const config::AppConfig& config,
                                                      const shell::AppHandle& app) {
  auto page = Url::parse("https://" + config.service_host + "/desk");
  if (!page) return fail("invalid desktop page URL: " + page.error().message);

  auto config_dir = app.app_config_dir();
  if (!config_dir) return fail(config_dir.error().message);
  // Only existence counts here; the window-state plug-in reads the content.
  std::error_code ignored;
  // When exists() reports an error, placement_exists stays false, so the window opens maximized.
  const bool placement_exists = std::filesystem::exists(*config_dir / kPlacementFileName, ignored);

  shell::WindowDescription window;
  window.label = kMainWindowLabel;
  window.url = page->href();
  window.title = "Morvane";
  window.inner_size = {1440, 900};
  window.min_inner_size = shell::LogicalSize{960, 600};
  window.maximized = !placement_exists;
  window.visible = true;
  window.focused = true;
  if (auto data_dir = app.app_local_data_dir()) window.data_directory = data_dir->string();

  const std::string host = config.service_hostname();
  window.on_navigation = [app, host](const std::string& url) {
    return decide_navigation(app, host, url);
  };
  window.on_new_window = [app, host](const std::string& url) { handle_new_window(app, host, url); };
  window.on_download = [](const std::string&, const std::string&) { return true; };
  window.on_download_finished = [](const std::string&, bool) {};
  return window;
}

std::function<Result<void>(shell::App&)> make_setup_hook(SetupInputs inputs) {
  return [inputs = std::move(inputs)](shell::App& app) -> Result<void> {
    const shell::AppHandle handle = app.handle();

    // The background update task (updates at start and every six hours).
    if (inputs.update_task) {
      auto spawned = inputs.spawn_thread([task = inputs.update_task, handle] { task(handle); });
      if (!spawned) {
        *inputs.spawn_failed = true;
        return fail("failed to spawn thread: " + spawned.error().message);
      }
    }

    auto window = describe_main_window(*inputs.config, handle);
    if (!window) return fail(window.error().message);
    auto created = handle.create_window(*std::move(window));
    if (!created) return fail(created.error().message);
    return {};
  };
}

}  // namespace morvane::app
