// Replacing a file so that a crash or power loss leaves the old content or the new, never a mix.
#pragma once

#include <filesystem>
#include <functional>
#include <string_view>

#include "support/result.h"

namespace morvane::window_state {

// Writes `contents` to a fresh temporary file beside `file`, flushes it to disk, renames it
// over `file` and flushes the directory. On failure the temporary file is removed and `file`
// is untouched. `before_rename` runs between the flush and the rename (tests stop there).
Result<void> write_file_atomically(const std::filesystem::path& file, std::string_view contents,
                                   const std::function<Result<void>()>& before_rename = {});

}  // namespace morvane::window_state
