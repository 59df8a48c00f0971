// Installing a verified update: the installer is written to a fresh temporary folder
// and started, and the process ends. The Windows command lines are computed here as
// plain text so that they are the same on every platform.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "support/result.h"
#include "update/settings.h"
#include "update/updater.h"

namespace morvane::update {

enum class InstallerKind { Nsis, Msi };  // "MZ" executable, compound-file package

// Fails (invalid installer format) for anything but the two signatures.
Result<InstallerKind> installer_kind(std::span<const std::uint8_t> bytes);

// How to start an installer. `parameters` is the Windows command-line text;
// `arguments` are the same items as an argument vector, for platforms that take one.
struct Launch {
  std::string program;
  std::string parameters;
  std::vector<std::string> arguments;
};

// `process_args` are the arguments after the program path.
Launch nsis_launch(const std::string& installer, InstallMode mode, bool restart_after_install,
                   const std::vector<std::string>& process_args,
                   const std::vector<std::string>& installer_args);
// `system_root`: the SYSTEMROOT environment variable, if set.
Launch msi_launch(const std::string& package, InstallMode mode, bool restart_after_install,
                  const std::vector<std::string>& process_args,
                  const std::vector<std::string>& installer_args,
                  const std::optional<std::string>& system_root);

// A process argument on an NSIS command line.
std::string quote_nsis_argument(std::string_view arg);
// A process argument inside msiexec's LAUNCHAPPARGS property.
std::string escape_launch_app_argument(std::string_view arg);
// What a ShellExecuteW result of 32 or less means.
std::string shell_execute_error(long code);

// Creates "<app>-<version>-updater-XXXXXX" (mode 0700) under `temp_dir` and writes
// "<app>-<version>-installer.exe|.msi" into it. Returns the file's path.
Result<std::filesystem::path> write_installer(const std::filesystem::path& temp_dir,
                                              const std::string& app_name,
                                              const std::string& version, InstallerKind kind,
                                              std::span<const std::uint8_t> bytes);

// Verifies the bytes again, writes and starts the installer, then ends the process
// with status 0 through the update's hooks. Returns only with an error (or when an
// exit hook returns, as in tests).
Result<void> install(const AvailableUpdate& update, std::span<const std::uint8_t> bytes);

}  // namespace morvane::update
