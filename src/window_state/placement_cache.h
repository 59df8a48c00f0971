// The in-memory placement records and the operations that keep them in step with windows:
// restore at creation, tracking of moves and resizes, refresh and save.
#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>

#include "shell/window.h"
#include "support/result.h"
#include "window_state/placement_file.h"
#include "window_state/state_flags.h"

namespace morvane::window_state {

// Copies the window's current state into `record`, in a fixed order; the first failed query
// ends it and the fields set before it keep their new values. A maximized or minimized
// window's size and position are not its normal ones, so they are left alone then.
Result<void> refresh_record(const shell::Window& window, PlacementRecord& record, StateFlags flags);

// Whether any corner of the record's rectangle lies on one of the monitors (full rectangles;
// left and top edges inclusive, right and bottom exclusive).
bool on_any_monitor(const PlacementRecord& record, const std::vector<shell::Monitor>& monitors);

class PlacementCache {
 public:
  using WindowLookup = std::function<shell::Window*(const shell::Label&)>;

  // Replaces the cache with the file's records. On any failure the cache is left empty and
  // the error is returned (callers at start-up ignore it: an unusable file is no file).
  Result<void> load(const std::filesystem::path& file);
  void clear();

  // Applies the window's saved record, or records its current placement when there is none
  // (the default record counts as none). Window events are ignored meanwhile.
  Result<void> restore(shell::Window& window, StateFlags flags);

  void insert_default_if_missing(const shell::Label& label);

  // Tracking: each touches only an existing record of the window's label.
  void on_resized(const shell::Window& window, shell::PhysicalSize size, StateFlags flags);
  void on_moved(const shell::Window& window, shell::PhysicalPosition position, StateFlags flags);
  void on_close_requested(const shell::Window& window, StateFlags flags);

  // Refreshes the records of windows that still exist, creates the directory and writes the
  // file. A failed refresh ends the save before anything is written.
  Result<void> save(const std::filesystem::path& file, const WindowLookup& find_window,
                    StateFlags flags);

  std::optional<PlacementRecord> record(const shell::Label& label) const;
  Placements records() const;

 private:
  Result<void> apply(shell::Window& window, const PlacementRecord& record, StateFlags flags);

  mutable std::mutex cache_mutex_;
  Placements cache_;
  // Labels whose recorded "x"/"y" was taken while the window was maximized (a monitor corner).
  std::set<shell::Label> maximized_positions_;
  // The restore guard: taken before the cache lock. Event handlers run on the main thread,
  // possibly inside a restore, so they test the flag rather than try the mutex.
  std::mutex restore_mutex_;
  std::atomic<bool> restoring_{false};
};

// Keeps the window's record current from its move, resize and close notifications.
void track(const std::shared_ptr<PlacementCache>& cache, shell::Window& window, StateFlags flags);

}  // namespace morvane::window_state
