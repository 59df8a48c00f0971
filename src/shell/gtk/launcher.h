// Handing targets to the desktop and starting programs. Any thread; no display needed.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "support/result.h"

namespace morvane::shell::gtk {

// A folder (not a link to one) opens in the file manager (org.freedesktop.FileManager1,
// then the default handler); a path otherwise as a file:// URI, a URL as it is, in
// its default handler. Does not wait for the program.
Result<void> launch_default_handler(const std::string& target);

// Starts `program` with `args` as its argument vector: no shell, no PATH search.
Result<void> spawn_program(const std::filesystem::path& program,
                           const std::vector<std::string>& args);

}  // namespace morvane::shell::gtk
