// One start of a program built like the application's main window with the window-state
// plug-in on the real GTK backend. The arguments are steps, done in order on the window:
//   report | move X Y | resize W H | maximize | unmaximize
// "report" prints "placement X Y WIDTH HEIGHT MAXIMIZED" once the window has settled.
// Then the window is closed the way a user closes it and the program exits normally.
#include <gtk/gtk.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "shell/app.h"
#include "shell/gtk/gtk_backend.h"
#include "window_state/window_state.h"

using namespace morvane;

namespace {

// The three values a step waits on and "report" prints; defaulted equality lets settle notice any
// change between two polls.
struct Placement {
  shell::PhysicalPosition position;
  shell::PhysicalSize size;
  bool maximized = false;
  friend bool operator==(const Placement&, const Placement&) = default;
};

// A failed query falls back to position 0,0, size 0x0 or not maximized, so polling never stops on
// an error; a step waiting on a target that cannot be read simply fails to settle before the
// deadline.
Placement placement_of(const shell::Window& window) {
  return {window.outer_position().value_or(shell::PhysicalPosition{}),
          window.inner_size().value_or(shell::PhysicalSize{}),
          window.is_maximized().value_or(false)};
}

// Runs pending GLib events without blocking until the time is up; when nothing was pending it
// sleeps 2 ms so the loop does not spin at full speed.
void pump_for(std::chrono::milliseconds duration) {
  const auto end = std::chrono::steady_clock::now() + duration;
  while (std::chrono::steady_clock::now() < end) {
    if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(2000);
  }
}

// The window manager answers asynchronously: wait until `done` holds, then until nothing
// has changed for a while, so the plug-in has seen every notification.
bool settle(const shell::Window& window, const std::function<bool(const Placement&)>& done) {
  // Ten seconds bound the whole wait, including the quiet period at its end.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  Placement last = placement_of(window);
  // Any change resets this clock, and `done` is checked only on a poll equal to the one before it,
  // so the placement must match and stay unchanged for more than 500 ms; with 20 ms polls that is
  // roughly 25 equal polls in a row after the last change.
  auto stable_since = std::chrono::steady_clock::now();
  while (std::chrono::steady_clock::now() < deadline) {
    pump_for(std::chrono::milliseconds(20));
    const Placement now = placement_of(window);
    if (now != last) {
      last = now;
      stable_since = std::chrono::steady_clock::now();
    } else if (done(now) &&
               std::chrono::steady_clock::now() - stable_since > std::chrono::milliseconds(500)) {
      return true;
    }
  }
  // The deadline passed while the placement was still changing or never met `done`.
  return false;
}

// std::stoi throws std::invalid_argument or std::out_of_range for text that is not an int, and
// nothing in this file catches it.
int to_int(const std::string& text) {
  return std::stoi(text);
}

Result<void> run_steps(shell::Window& window, const std::vector<std::string>& steps) {
  // Settles with no target first, so whatever placement the window starts with has stopped
  // changing before the first step acts on it.
  auto any = [](const Placement&) { return true; };
  if (!settle(window, any)) return fail("the window never settled");
  for (std::size_t i = 0; i < steps.size(); ++i) {
    const std::string& step = steps[i];
    // Each changing step replaces this with a condition on its own target.
    std::function<bool(const Placement&)> done = any;
    if (step == "report") {
      const Placement p = placement_of(window);
      // Position is signed and size unsigned, and maximized prints as 1 or 0.
      std::printf("placement %d %d %u %u %d\n", p.position.x, p.position.y, p.size.width,
                  p.size.height, p.maximized ? 1 : 0);
      // Flushes at once so a reader on a pipe gets the line while the program is still running,
      // not only at exit.
      std::fflush(stdout);
      // "report" changes nothing, so it skips the settle below.
      continue;
    } else if (step == "move" && i + 2 < steps.size()) {
      const shell::PhysicalPosition target{to_int(steps[i + 1]), to_int(steps[i + 2])};
      // Skips the two arguments just consumed, so the loop's ++i lands on the next step name.
      i += 2;
      if (auto ok = window.set_outer_position(target); !ok) return ok;
      done = [target](const Placement& p) { return p.position == target; };
    } else if (step == "resize" && i + 2 < steps.size()) {
      // A negative argument wraps when cast: -1 becomes 4294967295.
      const shell::PhysicalSize target{static_cast<std::uint32_t>(to_int(steps[i + 1])),
                                       static_cast<std::uint32_t>(to_int(steps[i + 2]))};
      i += 2;
      if (auto ok = window.set_inner_size(target); !ok) return ok;
      // Settles only when the inner size equals the request exactly.
      done = [target](const Placement& p) { return p.size == target; };
    } else if (step == "maximize") {
      if (auto ok = window.maximize(); !ok) return ok;
      done = [](const Placement& p) { return p.maximized; };
    } else if (step == "unmaximize") {
      if (auto ok = window.unmaximize(); !ok) return ok;
      done = [](const Placement& p) { return !p.maximized; };
    } else {
      return fail("unknown step " + step);
    }
    // Every changing step ends here; the first step that fails or times out stops the rest.
    if (!settle(window, done)) return fail("the window did not settle after " + step);
  }
  return {};
}

}  // namespace

int main(int argc, char** argv) {
  // Every argument after the program name is a step.
  const std::vector<std::string> steps(argv + 1, argv + argc);
  auto backend = shell::gtk::make_gtk_backend();
  if (!backend) {
    std::fprintf(stderr, "%s\n", backend.error().message.c_str());
    // Exit codes: 2 when the backend or the app cannot be built, 3 when running fails, otherwise
    // the app's own code.
    return 2;
  }
  // Default options; its filename is used both by the plug-in and by the first-start check below.
  const window_state::WindowStateOptions options;
  auto app = shell::Builder(*backend)
                 .plugin(window_state::make_window_state_plugin(options))
                 .setup([&](shell::App& running) -> Result<void> {
                   auto handle = running.handle();
                   auto directory = handle.app_config_dir();
                   if (!directory) return std::unexpected(directory.error());
                   shell::WindowDescription main;
                   main.label = "main";
                   main.title = "Morvane";
                   main.url = "about:blank";
                   main.inner_size = {1440, 900};
                   main.min_inner_size = shell::LogicalSize{960, 600};
                   std::error_code error;
                   // Starts maximized only when no state file exists yet; the error_code overload
                   // makes an unreadable directory count as absent instead of throwing.
                   main.maximized = !std::filesystem::exists(*directory / options.filename, error);
                   auto window = handle.create_window(main);
                   if (!window) return std::unexpected(window.error());
                   // Logging moves and resizes with the maximized state shows which notifications
                   // the plug-in received.
                   if (std::getenv("WINDOW_STATE_PROBE_EVENTS")) {  // for debugging a failing run
                     shell::Window* w = *window;
                     w->on_event([w](const shell::WindowEvent& e) {
                       if (e.kind == shell::WindowEventKind::Moved)
                         std::fprintf(stderr, "moved %d %d maximized=%d\n", e.position.x,
                                      e.position.y, w->is_maximized().value_or(false));
                       if (e.kind == shell::WindowEventKind::Resized)
                         std::fprintf(stderr, "resized %u %u maximized=%d\n", e.size.width,
                                      e.size.height, w->is_maximized().value_or(false));
                     });
                   }
                   // The steps run inside setup, before app->run(); settle pumps the GLib main
                   // context itself.
                   auto done = run_steps(**window, steps);
                   if (!done) return done;
                   // Closing is setup's final result, so a failed close fails the build too.
                   return (*window)->close();
                 })
                 .build(shell::Context{.identifier = "com.morvane.window-state-e2e"});
  if (!app) {
    std::fprintf(stderr, "%s\n", app.error().message.c_str());
    return 2;
  }
  // Reached only when setup, with every step and the close, succeeded.
  auto code = app->run();
  if (!code) {
    std::fprintf(stderr, "%s\n", code.error().message.c_str());
    return 3;
  }
  return *code;
}
