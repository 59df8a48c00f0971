/*
 * Simulates the windowing backend for tests without a display. HeadlessBackend owns the monitor
 * list, folder roots, injected failures and the record of opened targets and spawned programs. It
 * creates HeadlessWindow objects, tracks them by label, and runs a loop that drains the task
 * queue, then runs scripted `then` steps, then waits for a wake-up until the idle timeout.
 * HeadlessWindow keeps geometry in physical pixels and emits window events when placement, focus
 * or scale change. Each window's HeadlessWebView records navigations and evaluated scripts, and
 * routes scheme requests and script messages to the handlers given in prepare().
 */
#include "shell/headless/headless.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <fstream>
#include <system_error>

#include "shell/download_path.h"

namespace morvane::shell::headless {

namespace {

std::uint32_t to_physical(double logical, double scale) {
  const double value = std::round(logical * scale);
  return value <= 0 ? 0u : static_cast<std::uint32_t>(value);
}

// Returns the intersection area of a monitor and a rectangle, computed in 64 bits so a coordinate
// plus a size cannot overflow. For example, a 1920x1080 monitor at (0,0) and a 400x300 window at
// (1800,100) share 120x300 = 36000.
std::int64_t overlap(const Monitor& monitor, PhysicalPosition position, PhysicalSize size) {
  const std::int64_t left = std::max<std::int64_t>(monitor.position.x, position.x);
  const std::int64_t top = std::max<std::int64_t>(monitor.position.y, position.y);
  const std::int64_t right = std::min(std::int64_t{monitor.position.x} + monitor.size.width,
                                      std::int64_t{position.x} + size.width);
  const std::int64_t bottom = std::min(std::int64_t{monitor.position.y} + monitor.size.height,
                                       std::int64_t{position.y} + size.height);
  // Rectangles that only touch or do not meet at all give 0.
  if (right <= left || bottom <= top) return 0;
  return (right - left) * (bottom - top);
}

std::string scheme_of(const std::string& uri) {
  auto colon = uri.find(':');
  return colon == std::string::npos ? std::string() : uri.substr(0, colon);
}

std::string last_path_segment(const std::string& url) {
  auto end = url.find_first_of("?#");
  auto path = url.substr(0, end);
  auto slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

// ---- HeadlessWebView ----

HeadlessWebView::HeadlessWebView(HeadlessBackend& backend, Label label,
                                 const WindowDescription& description,
                                 std::vector<std::string> scripts)
    : backend_(backend),
      label_(std::move(label)),
      window_label_(description.label),
      scripts_(std::move(scripts)),
      on_navigation_(description.on_navigation),
      on_new_window_(description.on_new_window),
      on_download_(description.on_download),
      on_download_finished_(description.on_download_finished) {}

Result<void> HeadlessWebView::navigate(const std::string& url) {
  // The load is deferred to the task queue. The captured copy of alive_ makes the task a no-op if
  // the view dies before the task runs. Success here says nothing about whether on_navigation_
  // later allows the load.
  if (!*alive_) return fail("the web view has been destroyed");
  backend_.post([this, alive = alive_, url] {
    if (*alive) load(url);
  });
  return {};
}

void HeadlessWebView::load(std::string url) {
  // Goes through the same decision as a page-initiated navigation, so on_navigation_ sees every
  // load.
  request_navigation(url);
}

Result<void> HeadlessWebView::evaluate_script(const std::string& script) {
  if (!*alive_) return fail("the web view has been destroyed");
  // Scripts are only recorded, not run; evaluation_error_ makes the call fail without recording
  // anything.
  if (evaluation_error_) return fail(*evaluation_error_);
  evaluated_.push_back(script);
  return {};
}

NavigationDecision HeadlessWebView::request_navigation(const std::string& url) {
  // Without a handler, every URL is allowed. Every request is logged with its decision, but url_
  // changes only on Allow.
  auto decision = on_navigation_ ? on_navigation_(url) : NavigationDecision::Allow;
  navigations_.push_back({url, decision});
  if (decision == NavigationDecision::Allow) url_ = url;
  return decision;
}

void HeadlessWebView::request_new_window(const std::string& url) {
  if (on_new_window_) on_new_window_(url);
}

std::optional<std::filesystem::path> HeadlessWebView::start_download(
    const std::string& url, const std::string& suggested_name, const Bytes& content) {
  std::filesystem::path folder;
  {
    // download_dir_ is read under the backend mutex because set_download_dir may change it at any
    // time.
    std::lock_guard lock(backend_.mutex_);
    folder = backend_.download_dir_;
  }
  // Picks a free name in the folder, using the suggested name or else the last path segment of the
  // URL, then asks on_download_ whether to save to that destination.
  auto destination =
      free_download_path(folder, suggested_name.empty() ? last_path_segment(url) : suggested_name);
  const bool proceed = on_download_ ? on_download_(url, destination.string()) : true;
  if (!proceed) {
    // A refusal is reported as a failed finish, and nothing is written.
    if (on_download_finished_) on_download_finished_(url, false);
    return std::nullopt;
  }
  std::error_code error;
  // An existing folder leaves `error` clear. A failure to create the folder makes the save count
  // as failed, whatever the write did.
  std::filesystem::create_directories(folder, error);
  std::ofstream out(destination, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(content.data()),
            static_cast<std::streamsize>(content.size()));
  out.close();
  const bool saved = !error && out.good();
  // After the refusal check, on_download_finished_ is called exactly once, with whether the file
  // was written fully.
  if (on_download_finished_) on_download_finished_(url, saved);
  if (!saved) return std::nullopt;
  return destination;
}

std::future<std::optional<SchemeResponse>> HeadlessWebView::scheme_request(SchemeRequest request) {
  // Answered exactly once: by the first respond() call, or empty when dropped.
  struct Reply {
    std::promise<std::optional<SchemeResponse>> promise;
    std::atomic<bool> answered{false};
    ~Reply() {
      if (!answered.exchange(true)) promise.set_value(std::nullopt);
    }
  };
  // Shared by this function and the handler's respond callback. Whichever copy is released last,
  // with no answer given, fulfils the promise with nullopt through ~Reply.
  auto reply = std::make_shared<Reply>();
  auto future = reply->promise.get_future();

  const SchemeHandler* handler = nullptr;
  const auto scheme = scheme_of(request.uri);
  // The loop does not stop at a match, so if several entries share the scheme the last one wins.
  for (const auto& [name, candidate] : backend_.setup_.schemes) {
    if (name == scheme) handler = &candidate;
  }
  if (!handler) return future;  // `reply` goes out of scope: empty

  // Tags the request with the window and view labels before handing it to the handler.
  request.window = window_label_;
  request.webview = label_;
  // The callback holds its own reference to the task queue, so it can still post after this
  // function has returned.
  auto tasks = backend_.tasks_;
  (*handler)(std::move(request), [reply, tasks](SchemeResponse response) {
    // exchange lets only the first respond count; later calls return here, and ~Reply then leaves
    // the promise alone.
    if (reply->answered.exchange(true)) return;
    // The page gets its response on the main thread, like from the real engine.
    auto deliver = [reply, response = std::move(response)]() mutable {
      reply->promise.set_value(std::move(response));
    };
    // If posting fails, the promise is fulfilled right away on the calling thread.
    if (!tasks->post(deliver)) deliver();
  });
  return future;
}

void HeadlessWebView::post_message(const std::string& handler, const std::string& text) {
  // Calls every handler registered under that name with the text, the current url_ and both
  // labels; an unknown name does nothing.
  for (const auto& [name, callback] : backend_.setup_.message_handlers) {
    if (name == handler) callback(ScriptMessage{text, url_, window_label_, label_});
  }
}

// ---- HeadlessWindow ----

HeadlessWindow::HeadlessWindow(HeadlessBackend& backend, const WindowDescription& description,
                               std::vector<std::string> scripts)
    : backend_(backend),
      label_(description.label),
      description_(description),
      page_(backend, description.label, description, std::move(scripts)) {
  const auto primary = backend_.primary_monitor().value_or(Monitor{});
  // Unless the backend set an initial position, the window starts 100 pixels right and down from
  // the primary monitor's origin.
  position_ = backend_.initial_position_.value_or(
      PhysicalPosition{primary.position.x + 100, primary.position.y + 100});
  // inner_ is not set yet here; monitor_of_center clamps the size to at least 1x1, so the starting
  // corner chooses the monitor. The logical sizes in the description are then converted at that
  // monitor's factor.
  scale_ = monitor_of_center().scale_factor;
  inner_ = {to_physical(description.inner_size.width, scale_),
            to_physical(description.inner_size.height, scale_)};
  if (description.min_inner_size) {
    min_inner_ = {to_physical(description.min_inner_size->width, scale_),
                  to_physical(description.min_inner_size->height, scale_)};
  }
  // The inner size never starts below the minimum; for example, 300 requested with a 400 minimum
  // gives 400.
  inner_ = {std::max(inner_.width, min_inner_.width), std::max(inner_.height, min_inner_.height)};
  normal_position_ = position_;
  normal_inner_ = inner_;
  visible_ = description.visible;
  // A hidden window never starts focused.
  focused_ = description.visible && description.focused;
  if (description.maximized) (void)maximize();
  // Queued like any navigate(), so the first page loads only when the task queue is drained.
  if (!description.url.empty()) (void)page_.navigate(description.url);
}

HeadlessWindow::~HeadlessWindow() {
  // Marks the page dead so its queued loads are skipped, then removes this window from the backend
  // map.
  destroyed_ = true;
  *page_.alive_ = false;
  backend_.forget(this);
}

Result<void> HeadlessWindow::check_alive() const {
  if (destroyed_) return fail("the window has been destroyed");
  return {};
}

Result<PhysicalSize> HeadlessWindow::inner_size() const {
  return alive(inner_);
}

Result<PhysicalSize> HeadlessWindow::outer_size() const {
  // Without decorations or in fullscreen, the outer size equals the inner size. Otherwise the
  // frame is added, so 800x600 inside a 1/1/30/1 frame gives 802x631.
  if (!decorated_ || fullscreen_) return alive(inner_);
  const auto frame = backend_.frame();
  return alive(PhysicalSize{inner_.width + frame.left + frame.right,
                            inner_.height + frame.top + frame.bottom});
}

Result<PhysicalPosition> HeadlessWindow::outer_position() const {
  return alive(position_);
}

Result<double> HeadlessWindow::scale_factor() const {
  return alive(scale_);
}

// Picks the monitor with the largest overlap; on a tie the earlier one stays, since only a
// strictly larger area replaces it. With no overlap it falls back to the primary monitor, or a
// default Monitor when there are none.
Monitor HeadlessWindow::monitor_of_center() const {
  const auto monitors = backend_.available_monitors();
  const Monitor* best = nullptr;
  std::int64_t best_overlap = 0;
  const PhysicalSize size{std::max(inner_.width, 1u), std::max(inner_.height, 1u)};
  for (const auto& monitor : monitors) {
    const auto area = overlap(monitor, position_, size);
    if (area > best_overlap) {
      best_overlap = area;
      best = &monitor;
    }
  }
  if (best) return *best;
  return backend_.primary_monitor().value_or(Monitor{});
}

Result<std::optional<Monitor>> HeadlessWindow::current_monitor() const {
  if (auto ok = check_alive(); !ok) return std::unexpected(ok.error());
  // No monitors means no current monitor, rather than the default Monitor that monitor_of_center
  // would return.
  if (backend_.available_monitors().empty()) return std::optional<Monitor>{};
  return std::optional<Monitor>{monitor_of_center()};
}

std::vector<Monitor> HeadlessWindow::available_monitors() const {
  return backend_.available_monitors();
}

Result<std::string> HeadlessWindow::title() const {
  return alive(description_.title);
}

// Emits Moved, then ScaleFactorChanged if the new position lands on a monitor with another factor,
// then Resized, each only on an actual change. The scale check still uses the old inner_, which is
// updated afterwards.
void HeadlessWindow::place(PhysicalPosition position, PhysicalSize inner) {
  if (position != position_) {
    position_ = position;
    emit({.kind = WindowEventKind::Moved, .position = position_});
    const double scale = monitor_of_center().scale_factor;
    if (scale != scale_) {
      scale_ = scale;
      emit({.kind = WindowEventKind::ScaleFactorChanged, .scale_factor = scale_});
    }
  }
  if (inner != inner_) {
    inner_ = inner;
    emit({.kind = WindowEventKind::Resized, .size = inner_});
  }
}

Result<void> HeadlessWindow::set_inner_size(PhysicalSize size) {
  if (auto ok = check_alive(); !ok) return ok;
  size = {std::max(size.width, min_inner_.width), std::max(size.height, min_inner_.height)};
  // While maximized or fullscreen, the size is only stored for the later restore, and no event is
  // emitted.
  if (maximized_ || fullscreen_) {
    normal_inner_ = size;  // takes effect when the window is restored
  } else {
    place(position_, size);
  }
  return {};
}

Result<void> HeadlessWindow::set_outer_position(PhysicalPosition position) {
  if (auto ok = check_alive(); !ok) return ok;
  if (maximized_ || fullscreen_) {
    normal_position_ = position;
  } else {
    place(position, inner_);
  }
  return {};
}

Result<void> HeadlessWindow::set_decorations(bool decorated) {
  if (auto ok = check_alive(); !ok) return ok;
  decorated_ = decorated;
  return {};
}

Result<void> HeadlessWindow::maximize() {
  if (auto ok = check_alive(); !ok) return ok;
  if (maximized_) return {};
  // Inside fullscreen, the saved placement is already the one from before fullscreen, so it is
  // kept. Only the flag is set, and the geometry waits for set_fullscreen(false).
  if (!fullscreen_) {
    normal_position_ = position_;
    normal_inner_ = inner_;
  }
  maximized_ = true;
  if (fullscreen_) return {};
  const auto monitor = monitor_of_center();
  const auto frame = decorated_ ? backend_.frame() : FrameExtents{};
  // The frame is subtracted and clamped so a frame larger than the monitor gives 0 instead of
  // wrapping the unsigned value. For example, 1920x1080 with a 1/1/30/1 frame gives 1918x1049.
  const auto width = monitor.size.width - std::min(monitor.size.width, frame.left + frame.right);
  const auto height = monitor.size.height - std::min(monitor.size.height, frame.top + frame.bottom);
  place(monitor.position, {width, height});
  return {};
}

Result<void> HeadlessWindow::unmaximize() {
  if (auto ok = check_alive(); !ok) return ok;
  if (!maximized_) return {};
  maximized_ = false;
  // Unmaximizing inside fullscreen only clears the flag; leaving fullscreen later restores the
  // normal placement.
  if (!fullscreen_) place(normal_position_, normal_inner_);
  return {};
}

Result<void> HeadlessWindow::toggle_maximize() {
  // Each called method checks check_alive itself, so a destroyed window still reports an error.
  return maximized_ ? unmaximize() : maximize();
}

Result<void> HeadlessWindow::set_fullscreen(bool fullscreen) {
  if (auto ok = check_alive(); !ok) return ok;
  if (fullscreen == fullscreen_) return {};
  if (fullscreen) {
    // When maximized, the placement from before maximizing is already saved and stays the one to
    // restore.
    if (!maximized_) {
      normal_position_ = position_;
      normal_inner_ = inner_;
    }
    const auto monitor = monitor_of_center();
    fullscreen_ = true;
    // Fullscreen covers the whole monitor with no frame subtracted.
    place(monitor.position, monitor.size);
  } else {
    fullscreen_ = false;
    if (maximized_) {
      maximized_ = false;  // maximize() again from the saved normal placement
      // maximize() would overwrite the saved placement with the fullscreen geometry, so it is kept
      // aside and put back afterwards.
      auto saved_position = normal_position_;
      auto saved_inner = normal_inner_;
      (void)maximize();
      normal_position_ = saved_position;
      normal_inner_ = saved_inner;
    } else {
      place(normal_position_, normal_inner_);
    }
  }
  return {};
}

Result<void> HeadlessWindow::show() {
  if (auto ok = check_alive(); !ok) return ok;
  visible_ = true;
  return {};
}

Result<void> HeadlessWindow::hide() {
  if (auto ok = check_alive(); !ok) return ok;
  visible_ = false;
  if (focused_) {
    focused_ = false;
    emit({.kind = WindowEventKind::Focused, .focused = false});
  }
  return {};
}

Result<void> HeadlessWindow::set_focus() {
  if (auto ok = check_alive(); !ok) return ok;
  if (focused_) return {};
  // Focus is exclusive: any other focused window loses it first and emits its own Focused=false
  // event.
  for (auto& [label, other] : backend_.windows_) {
    if (other != this && other->focused_) {
      other->focused_ = false;
      other->emit({.kind = WindowEventKind::Focused, .focused = false});
    }
  }
  focused_ = true;
  emit({.kind = WindowEventKind::Focused, .focused = true});
  return {};
}

Result<void> HeadlessWindow::close() {
  if (auto ok = check_alive(); !ok) return ok;
  // Always emits both CloseRequested and Destroyed. The window stays in the backend map until its
  // destructor calls forget().
  emit({.kind = WindowEventKind::CloseRequested});
  destroyed_ = true;
  visible_ = false;
  focused_ = false;
  *page_.alive_ = false;
  emit({.kind = WindowEventKind::Destroyed});
  return {};
}

Result<void> HeadlessWindow::start_dragging() {
  if (auto ok = check_alive(); !ok) return ok;
  // Only counts the request; nothing moves.
  ++drags_;
  return {};
}

void HeadlessWindow::user_move(PhysicalPosition position) {
  // Simulated user actions skip check_alive and do nothing on a destroyed window; user_resize
  // applies the same minimum as set_inner_size.
  if (!destroyed_) place(position, inner_);
}

void HeadlessWindow::user_resize(PhysicalSize inner) {
  if (destroyed_) return;
  place(position_,
        {std::max(inner.width, min_inner_.width), std::max(inner.height, min_inner_.height)});
}

void HeadlessWindow::minimize() {
  // Only the flag changes; no event is emitted and the geometry stays as it was.
  minimized_ = true;
}
void HeadlessWindow::unminimize() {
  minimized_ = false;
}

void HeadlessWindow::move_to_monitor(std::size_t index, PhysicalPosition offset) {
  const auto monitors = backend_.available_monitors();
  // An out-of-range index is ignored; the offset is relative to the chosen monitor's origin.
  if (destroyed_ || index >= monitors.size()) return;
  const auto& monitor = monitors[index];
  place({monitor.position.x + offset.x, monitor.position.y + offset.y}, inner_);
}

// ---- HeadlessBackend ----

HeadlessBackend::HeadlessBackend() : monitors_{Monitor{"headless-0", {0, 0}, {1920, 1080}, 1.0}} {
  std::error_code error;
  // The default setup is one 1920x1080 monitor at scale 1. If the system temp folder cannot be
  // found, the error is dropped and temp_directory_path's empty path is kept for both temp and
  // downloads.
  temp_dir_ = std::filesystem::temp_directory_path(error);
  download_dir_ = temp_dir_;
}

HeadlessBackend::~HeadlessBackend() = default;

void HeadlessBackend::set_monitors(std::vector<Monitor> monitors) {
  monitors_ = std::move(monitors);
}

void HeadlessBackend::set_initial_position(std::optional<PhysicalPosition> position) {
  initial_position_ = position;
}

void HeadlessBackend::set_config_root(std::filesystem::path root) {
  std::lock_guard lock(mutex_);
  config_root_ = std::move(root);
}

void HeadlessBackend::set_data_root(std::filesystem::path root) {
  std::lock_guard lock(mutex_);
  data_root_ = std::move(root);
}

void HeadlessBackend::set_temp_dir(std::filesystem::path dir) {
  std::lock_guard lock(mutex_);
  temp_dir_ = std::move(dir);
}

void HeadlessBackend::set_download_dir(std::filesystem::path dir) {
  std::lock_guard lock(mutex_);
  download_dir_ = std::move(dir);
}

void HeadlessBackend::fail_prepare(std::optional<std::string> message) {
  prepare_error_ = std::move(message);
}

void HeadlessBackend::fail_plugin_init(const std::string& plugin, std::string message) {
  plugin_errors_[plugin] = std::move(message);
}

void HeadlessBackend::fail_window_creation(std::optional<std::string> message) {
  window_error_ = std::move(message);
}

void HeadlessBackend::fail_open(std::optional<std::string> message) {
  std::lock_guard lock(mutex_);
  open_error_ = std::move(message);
}

void HeadlessBackend::fail_spawn(std::optional<std::string> message) {
  std::lock_guard lock(mutex_);
  spawn_error_ = std::move(message);
}

std::vector<std::string> HeadlessBackend::opened() const {
  std::lock_guard lock(mutex_);
  return opened_;
}

std::vector<Spawned> HeadlessBackend::spawned() const {
  std::lock_guard lock(mutex_);
  return spawned_;
}

HeadlessWindow* HeadlessBackend::window(const Label& label) const {
  // A closed window is still found here until it is destroyed.
  auto found = windows_.find(label);
  return found == windows_.end() ? nullptr : found->second;
}

HeadlessBackend& HeadlessBackend::then(std::function<void()> step) {
  // Steps run in the order added, one per loop turn and only while the task queue is empty;
  // returning *this allows chaining.
  steps_.push_back(std::move(step));
  return *this;
}

void HeadlessBackend::run_until_idle() {
  if (!tasks_) return;
  while (!tasks_->empty()) tasks_->drain();
}

bool HeadlessBackend::wait_for_wake(std::chrono::steady_clock::time_point deadline) {
  std::unique_lock lock(mutex_);
  // Waits for the waker installed in prepare(). The flag is reset after each wait so a wake is
  // consumed once; false means the deadline passed.
  const bool woken = wake_.wait_until(lock, deadline, [this] { return woken_; });
  woken_ = false;
  return woken;
}

void HeadlessBackend::post(std::function<void()> task) {
  // Before prepare() there is no queue, and the task is dropped.
  if (tasks_) tasks_->post(std::move(task));
}

void HeadlessBackend::forget(const HeadlessWindow* window) {
  auto found = windows_.find(window->label());
  // Erases only if the entry still points to this window, so a newer window with the same label
  // keeps its entry.
  if (found != windows_.end() && found->second == window) windows_.erase(found);
}

Result<void> HeadlessBackend::prepare(const Context& context, WebViewSetup setup,
                                      std::shared_ptr<TaskQueue> tasks) {
  // An injected failure returns before anything is stored, leaving the backend unprepared.
  if (prepare_error_) return fail(*prepare_error_);
  context_ = context;
  setup_ = std::move(setup);
  tasks_ = std::move(tasks);
  // woken_ is set under the mutex before notifying, so a wake that comes before wait_for_wake
  // starts waiting is not lost.
  tasks_->set_waker([this] {
    {
      std::lock_guard lock(mutex_);
      woken_ = true;
    }
    wake_.notify_all();
  });
  return {};
}

Result<void> HeadlessBackend::init_plugin(const Plugin& plugin, AppHandle& handle) {
  plugins_started_.push_back(plugin.name);
  if (auto found = plugin_errors_.find(plugin.name); found != plugin_errors_.end())
    return fail(found->second);
  return Backend::init_plugin(plugin, handle);
}

void HeadlessBackend::run(std::function<void()> ready) {
  // Calls ready, then loops: tasks first, then one scripted step, and only when both are empty it
  // waits for a wake. A timed-out wait sets timed_out_ and ends the loop; quit() ends it at the
  // next turn.
  quit_ = false;
  timed_out_ = false;
  ready();
  while (!quit_) {
    if (tasks_ && !tasks_->empty()) {
      tasks_->drain();
      continue;
    }
    if (!steps_.empty()) {
      auto step = std::move(steps_.front());
      steps_.pop_front();
      step();
      continue;
    }
    if (!wait_for_wake(std::chrono::steady_clock::now() + idle_timeout_)) {
      timed_out_ = true;
      break;
    }
  }
}

void HeadlessBackend::quit() {
  quit_ = true;
}

Result<std::unique_ptr<WindowBase>> HeadlessBackend::create_window(
    const WindowDescription& description) {
  if (window_error_) return fail(*window_error_);
  std::vector<std::string> scripts;
  for (const auto& script : setup_.scripts)
    scripts.push_back(script(description.label, description.label));
  for (const auto& script : description.initialization_scripts) scripts.push_back(script);
  std::unique_ptr<HeadlessWindow> window(
      new HeadlessWindow(*this, description, std::move(scripts)));
  // A later window with the same label replaces this map entry, and forget() then leaves the newer
  // one in place.
  windows_[description.label] = window.get();
  return std::unique_ptr<WindowBase>(std::move(window));
}

std::optional<Monitor> HeadlessBackend::primary_monitor() const {
  if (monitors_.empty()) return std::nullopt;
  // The first monitor in the list counts as primary.
  return monitors_.front();
}

Result<std::filesystem::path> HeadlessBackend::user_config_dir() const {
  std::lock_guard lock(mutex_);
  // The root must be set before this call; otherwise it returns an error.
  if (!config_root_) return fail("the user configuration folder is unknown");
  return *config_root_;
}

Result<std::filesystem::path> HeadlessBackend::user_data_dir() const {
  std::lock_guard lock(mutex_);
  if (!data_root_) return fail("the user data folder is unknown");
  return *data_root_;
}

std::filesystem::path HeadlessBackend::temp_dir() const {
  std::lock_guard lock(mutex_);
  return temp_dir_;
}

Result<void> HeadlessBackend::open_with_default_handler(const std::string& target) {
  std::lock_guard lock(mutex_);
  // With a failure injected, nothing is recorded; spawn_detached below follows the same rule.
  if (open_error_) return fail(*open_error_);
  opened_.push_back(target);
  return {};
}

Result<void> HeadlessBackend::spawn_detached(const std::filesystem::path& program,
                                             const std::vector<std::string>& args) {
  std::lock_guard lock(mutex_);
  if (spawn_error_) return fail(*spawn_error_);
  spawned_.push_back({program, args});
  return {};
}

}  // namespace morvane::shell::headless
