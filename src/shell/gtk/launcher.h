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

// The file:// URI of a local path.
std::string file_uri(const std::string& path);

// Asks the session's file manager (org.freedesktop.FileManager1) to run `method`
// ("ShowFolders", "ShowItems") on `uris`; false when no file manager answers.
bool call_file_manager(const char* method, const std::vector<std::string>& uris);

// Starts `program` with `args` as its argument vector: no shell, no PATH search.
Result<void> spawn_program(const std::filesystem::path& program,
                           const std::vector<std::string>& args);

}  // namespace morvane::shell::gtk
