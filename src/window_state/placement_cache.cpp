#include "window_state/placement_cache.h"

#include <cstdint>
#include <system_error>

namespace morvane::window_state {
namespace {

using shell::Window;

// Sets the flag for its lifetime: events that arrive meanwhile come from the restore itself.
class RestoringScope {
 public:
  explicit RestoringScope(std::atomic<bool>& flag) : flag_(flag) { flag_ = true; }
  ~RestoringScope() { flag_ = false; }
  RestoringScope(const RestoringScope&) = delete;
  RestoringScope& operator=(const RestoringScope&) = delete;

 private:
  std::atomic<bool>& flag_;
};

bool contains(const shell::Monitor& monitor, std::int64_t x, std::int64_t y) {
  const std::int64_t left = monitor.position.x, top = monitor.position.y;
  return x >= left && x < left + monitor.size.width && y >= top && y < top + monitor.size.height;
}

// The window's current placement as a new record, for windows without a saved one.
Result<PlacementRecord> capture(const Window& window, StateFlags flags) {
  PlacementRecord record = kDefaultRecord;
  if (flags.has(StateFlag::Size)) {
    auto size = window.inner_size();
    if (!size) return std::unexpected(size.error());
    record.width = size->width;
    record.height = size->height;
  }
  if (flags.has(StateFlag::Position)) {
    auto position = window.outer_position();
    if (!position) return std::unexpected(position.error());
    record.x = position->x;
    record.y = position->y;
  }
  struct Query {
    StateFlag flag;
    Result<bool> (Window::*ask)() const;
    bool& answer;
  };
  for (const Query& query :
       {Query{StateFlag::Maximized, &Window::is_maximized, record.maximized},
        Query{StateFlag::Visible, &Window::is_visible, record.visible},
        Query{StateFlag::Decorations, &Window::is_decorated, record.decorated},
        Query{StateFlag::Fullscreen, &Window::is_fullscreen, record.fullscreen}}) {
    if (!flags.has(query.flag)) continue;
    auto answer = (window.*query.ask)();
    if (!answer) return std::unexpected(answer.error());
    query.answer = *answer;
  }
  return record;
}

Result<void> show_and_focus(Window& window) {
  if (auto shown = window.show(); !shown) return shown;
  return window.set_focus();
}

}  // namespace

bool on_any_monitor(const PlacementRecord& record, const std::vector<shell::Monitor>& monitors) {
  // 64-bit sums: a saved rectangle near the edge of the i32 range must not wrap.
  const std::int64_t left = record.x, top = record.y;
  const std::int64_t right = left + record.width, bottom = top + record.height;
  for (const auto& monitor : monitors) {
    if (contains(monitor, left, top) || contains(monitor, right, top) ||
        contains(monitor, left, bottom) || contains(monitor, right, bottom)) {
      return true;
    }
  }
  return false;
}

Result<void> refresh_record(const Window& window, PlacementRecord& record, StateFlags flags) {
  const bool size = flags.has(StateFlag::Size), position = flags.has(StateFlag::Position);

  bool maximized = false;
  if (size || position || flags.has(StateFlag::Maximized)) {
    auto answer = window.is_maximized();
    if (!answer) return std::unexpected(answer.error());
    maximized = *answer;
  }
  bool minimized = false;
  if (size || position) {
    auto answer = window.is_minimized();
    if (!answer) return std::unexpected(answer.error());
    minimized = *answer;
  }
  if (flags.has(StateFlag::Maximized)) record.maximized = maximized;
  if (flags.has(StateFlag::Fullscreen)) {
    auto answer = window.is_fullscreen();
    if (!answer) return std::unexpected(answer.error());
    record.fullscreen = *answer;
  }
  if (flags.has(StateFlag::Decorations)) {
    auto answer = window.is_decorated();
    if (!answer) return std::unexpected(answer.error());
    record.decorated = *answer;
  }
  if (flags.has(StateFlag::Visible)) {
    auto answer = window.is_visible();
    if (!answer) return std::unexpected(answer.error());
    record.visible = *answer;
  }
  const bool normal = !maximized && !minimized;
  if (size && normal) {
    auto inner = window.inner_size();
    if (!inner) return std::unexpected(inner.error());
    if (inner->width > 0 && inner->height > 0) {
      record.width = inner->width;
      record.height = inner->height;
    }
  }
  if (position && normal) {
    auto outer = window.outer_position();
    if (!outer) return std::unexpected(outer.error());
    record.x = outer->x;
    record.y = outer->y;
  }
  return {};
}

Result<void> PlacementCache::load(const std::filesystem::path& file) {
  auto placements = read_placement_file(file);
  std::lock_guard lock(cache_mutex_);
  if (!placements) {
    cache_.clear();
    maximized_positions_.clear();
    return std::unexpected(placements.error());
  }
  cache_ = std::move(*placements);
  maximized_positions_.clear();
  for (const auto& [label, record] : cache_) {
    if (record.maximized) maximized_positions_.insert(label);
  }
  return {};
}

void PlacementCache::clear() {
  std::lock_guard lock(cache_mutex_);
  cache_.clear();
  maximized_positions_.clear();
}

Result<void> PlacementCache::apply(Window& window, const PlacementRecord& record,
                                   StateFlags flags) {
  if (flags.has(StateFlag::Decorations)) {
    if (auto ok = window.set_decorations(record.decorated); !ok) return ok;
  }
  // A record whose rectangle is on no monitor (one unplugged, a resolution changed) would
  // open off screen: the system's position is kept, everything else is still restored.
  if (flags.has(StateFlag::Position) && on_any_monitor(record, window.available_monitors())) {
    // A maximized window sits in its monitor's corner; prev_x/prev_y is where it was before,
    // which is where it must return when the user unmaximizes it.
    const shell::PhysicalPosition target =
        record.maximized ? shell::PhysicalPosition{record.prev_x, record.prev_y}
                         : shell::PhysicalPosition{record.x, record.y};
    if (auto ok = window.set_outer_position(target); !ok) return ok;
  }
  if (flags.has(StateFlag::Size)) {
    if (auto ok = window.set_inner_size({record.width, record.height}); !ok) return ok;
  }
  if (flags.has(StateFlag::Maximized) && record.maximized) {
    if (auto ok = window.maximize(); !ok) return ok;
  }
  if (flags.has(StateFlag::Fullscreen)) {
    if (auto ok = window.set_fullscreen(record.fullscreen); !ok) return ok;
  }
  if (flags.has(StateFlag::Visible) && record.visible) return show_and_focus(window);
  return {};
}

Result<void> PlacementCache::restore(Window& window, StateFlags flags) {
  std::lock_guard guard(restore_mutex_);
  RestoringScope restoring(restoring_);
  std::lock_guard lock(cache_mutex_);

  const auto saved = cache_.find(window.label());
  if (saved != cache_.end() && saved->second != kDefaultRecord) {
    return apply(window, saved->second, flags);
  }
  auto record = capture(window, flags);
  if (!record) return std::unexpected(record.error());
  cache_[window.label()] = *record;
  if (record->maximized) {
    maximized_positions_.insert(window.label());
  } else {
    maximized_positions_.erase(window.label());
  }
  if (flags.has(StateFlag::Visible) && record->visible) return show_and_focus(window);
  return {};
}

void PlacementCache::insert_default_if_missing(const shell::Label& label) {
  std::lock_guard lock(cache_mutex_);
  cache_.try_emplace(label, kDefaultRecord);
}

void PlacementCache::on_resized(const Window& window, shell::PhysicalSize size, StateFlags flags) {
  if (!flags.has(StateFlag::Size) || restoring_) return;
  // Only the normal size is worth keeping: a maximized size restored as a normal one
  // would give a window that covers the screen without being maximized.
  if (window.is_minimized().value_or(false) || window.is_maximized().value_or(false)) return;
  std::lock_guard lock(cache_mutex_);
  if (auto it = cache_.find(window.label()); it != cache_.end()) {
    it->second.width = size.width;
    it->second.height = size.height;
  }
}

void PlacementCache::on_moved(const Window& window, shell::PhysicalPosition position,
                              StateFlags flags) {
  if (!flags.has(StateFlag::Position) || restoring_) return;
  if (window.is_minimized().value_or(false)) return;
  const bool maximized = window.is_maximized().value_or(false);
  std::lock_guard lock(cache_mutex_);
  const auto it = cache_.find(window.label());
  if (it == cache_.end()) return;
  PlacementRecord& record = it->second;
  // Recorded also while maximized: maximizing moves the window, and the position it left
  // lands in prev_x/prev_y, the only memory of where it was. Asynchronous platforms report
  // extra positions around that move (a repeat of the same corner, a frame offset by its
  // border before the corner): those are no news about the normal position, so they must
  // not push it out of prev_x/prev_y.
  if (position == shell::PhysicalPosition{record.x, record.y}) return;
  if (!(maximized && maximized_positions_.contains(window.label()))) {
    record.prev_x = record.x;
    record.prev_y = record.y;
  }
  record.x = position.x;
  record.y = position.y;
  if (maximized) {
    maximized_positions_.insert(window.label());
  } else {
    maximized_positions_.erase(window.label());
  }
}

void PlacementCache::on_close_requested(const Window& window, StateFlags flags) {
  std::lock_guard lock(cache_mutex_);
  if (auto it = cache_.find(window.label()); it != cache_.end()) {
    (void)refresh_record(window, it->second, flags);  // a failed query keeps what it had
  }
}

Result<void> PlacementCache::save(const std::filesystem::path& file,
                                  const WindowLookup& find_window, StateFlags flags) {
  std::lock_guard lock(cache_mutex_);
  for (auto& [label, record] : cache_) {
    if (const Window* window = find_window(label)) {
      if (auto ok = refresh_record(*window, record, flags); !ok) return ok;
    }
  }
  if (file.has_parent_path()) {
    std::error_code error;
    std::filesystem::create_directories(file.parent_path(), error);
    if (error) {
      return fail("cannot create " + file.parent_path().string() + ": " + error.message());
    }
  }
  return write_placement_file(file, cache_);
}

std::optional<PlacementRecord> PlacementCache::record(const shell::Label& label) const {
  std::lock_guard lock(cache_mutex_);
  const auto it = cache_.find(label);
  if (it == cache_.end()) return std::nullopt;
  return it->second;
}

Placements PlacementCache::records() const {
  std::lock_guard lock(cache_mutex_);
  return cache_;
}

void track(const std::shared_ptr<PlacementCache>& cache, Window& window, StateFlags flags) {
  // The window owns its listeners and calls them only while it exists, so the reference holds.
  window.on_event([cache, &window, flags](const shell::WindowEvent& event) {
    switch (event.kind) {
      case shell::WindowEventKind::Resized:
        cache->on_resized(window, event.size, flags);
        break;
      case shell::WindowEventKind::Moved:
        cache->on_moved(window, event.position, flags);
        break;
      case shell::WindowEventKind::CloseRequested:
        cache->on_close_requested(window, flags);
        break;
      default:
        break;
    }
  });
}

}  // namespace morvane::window_state
