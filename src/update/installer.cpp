/*
 * Turns installer bytes into a running installer. install verifies the signature and classifies
 * the bytes as NSIS or MSI by their leading bytes. It then writes them into a fresh temporary
 * folder, runs the cleanup hook, builds a Launch for that kind, starts it through the spawn hook
 * and exits. Each Launch holds a joined, quoted command text and an unquoted argument vector, and
 * only the program and the vector reach spawn. The quoting helpers shape the process arguments
 * that the installer passes back when restart_after_install is set.
 */
#include "update/installer.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <system_error>

#include "update/verify.h"

namespace morvane::update {
namespace {

// Reads errno when called, so it must run before any other call can change it.
std::string last_error() {
  return std::error_code(errno, std::system_category()).message();
}

// Adds single spaces and no quoting, so items must already be quoted; an empty list gives an empty
// string.
std::string join(const std::vector<std::string>& items) {
  std::string text;
  for (const auto& item : items) {
    if (!text.empty()) text += ' ';
    text += item;
  }
  return text;
}

// Skips past each inserted replacement so a `to` containing `from` is not scanned again; e.g. one
// quote replaced by four stays four.
void replace_all(std::string& text, std::string_view from, std::string_view to) {
  for (size_t pos = text.find(from); pos != std::string::npos; pos = text.find(from, pos)) {
    text.replace(pos, from.size(), to);
    pos += to.size();
  }
}

// Names made from the application name and version must stay one path component.
bool is_plain_name(std::string_view text) {
  // The explicit length 3 keeps the NUL in the set, which a plain literal would cut off; slashes,
  // backslashes, NUL, empty, "." and ".." are refused.
  return !text.empty() && text != "." && text != ".." &&
         text.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

// Loops because write may store fewer bytes than asked; EINTR retries, and any other error returns
// the errno text.
Result<void> write_all(int fd, std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return fail(last_error());
    }
    bytes = bytes.subspan(static_cast<std::size_t>(written));
  }
  return {};
}

}  // namespace

// The two-byte executable prefix is tested first, then the eight-byte table; input shorter than
// either check falls through to the error.
Result<InstallerKind> installer_kind(std::span<const std::uint8_t> bytes) {
  static constexpr std::uint8_t compound_file[] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
  if (bytes.size() >= 2 && bytes[0] == 'M' && bytes[1] == 'Z') return InstallerKind::Nsis;
  if (bytes.size() >= sizeof compound_file &&
      std::equal(std::begin(compound_file), std::end(compound_file), bytes.begin())) {
    return InstallerKind::Msi;
  }
  return fail("invalid installer format: neither an executable nor a Windows Installer package");
}

// Wraps only empty arguments or those holding a space, tab or slash. A quote is escaped even when
// unwrapped, so x"y becomes x\"y, while other backslashes are copied as they are.
std::string quote_nsis_argument(std::string_view arg) {
  const bool wrap = arg.empty() || arg.find_first_of(" \t/") != std::string_view::npos;
  std::string out;
  if (wrap) out += '"';
  std::size_t backslashes = 0;
  for (const char c : arg) {
    if (c == '\\') {
      ++backslashes;
    } else {
      // Backslashes before a quote are doubled, and the quote itself escaped.
      if (c == '"') out.append(backslashes + 1, '\\');
      backslashes = 0;
    }
    out += c;
  }
  if (wrap) {
    out.append(backslashes, '\\');
    out += '"';
  }
  return out;
}

// Arguments without spaces or quotes pass unchanged, and an empty one becomes four quotes.
// Otherwise each quote becomes four and the text is wrapped in doubled quotes. For an option
// starting with '-' and containing '=', only the part after the first '=' is wrapped, so -k=a b
// gives -k=""a b"". msi_launch joins these results inside LAUNCHAPPARGS.
std::string escape_launch_app_argument(std::string_view arg) {
  if (arg.empty()) return "\"\"\"\"";
  if (arg.find_first_of(" \"") == std::string_view::npos) return std::string(arg);
  std::string escaped(arg);
  replace_all(escaped, "\"", "\"\"\"\"");
  if (const auto equals = escaped.find('=');
      escaped.starts_with('-') && equals != std::string::npos) {
    return escaped.substr(0, equals) + "=\"\"" + escaped.substr(equals + 1) + "\"\"";
  }
  return "\"\"" + escaped + "\"\"";
}

// Order is fixed: mode switch (none for BasicUi), /UPDATE, then, when restarting, /R (except in
// BasicUi), /ARGS and the process arguments, and last installer_args unchanged. E.g. Quiet with
// restart and args {a b} gives /S /UPDATE /R /ARGS "a b". Process arguments are quoted only in the
// joined text.
Launch nsis_launch(const std::string& installer, InstallMode mode, bool restart_after_install,
                   const std::vector<std::string>& process_args,
                   const std::vector<std::string>& installer_args) {
  std::vector<std::string> items, arguments;
  const auto add = [&](std::string item, std::string argument) {
    items.push_back(std::move(item));
    arguments.push_back(std::move(argument));
  };
  if (mode == InstallMode::Passive) add("/P", "/P");
  if (mode == InstallMode::Quiet) add("/S", "/S");
  add("/UPDATE", "/UPDATE");
  if (restart_after_install) {
    if (mode != InstallMode::BasicUi) add("/R", "/R");
    add("/ARGS", "/ARGS");
    for (const auto& arg : process_args) add(quote_nsis_argument(arg), arg);
  }
  for (const auto& arg : installer_args) add(arg, arg);
  return Launch{installer, join(items), std::move(arguments)};
}

// Always begins with /i, the package, a mode switch and /promptrestart; installer_args follow,
// then the restart properties. Modes other than Passive and Quiet get /qb+. The package is quoted
// only in the joined text.
Launch msi_launch(const std::string& package, InstallMode mode, bool restart_after_install,
                  const std::vector<std::string>& process_args,
                  const std::vector<std::string>& installer_args,
                  const std::optional<std::string>& system_root) {
  const char* mode_switch = mode == InstallMode::Passive ? "/passive"
                            : mode == InstallMode::Quiet ? "/quiet"
                                                         : "/qb+";
  std::vector<std::string> items{"/i", "\"" + package + "\"", mode_switch, "/promptrestart"};
  std::vector<std::string> arguments{"/i", package, mode_switch, "/promptrestart"};
  for (const auto& arg : installer_args) {
    items.push_back(arg);
    arguments.push_back(arg);
  }
  if (restart_after_install) {
    std::vector<std::string> escaped;
    for (const auto& arg : process_args) escaped.push_back(escape_launch_app_argument(arg));
    items.emplace_back("AUTOLAUNCHAPP=True");
    // The joined text wraps the escaped list in quotes, while the vector entry leaves them out.
    items.push_back("LAUNCHAPPARGS=\"" + join(escaped) + "\"");
    arguments.emplace_back("AUTOLAUNCHAPP=True");
    arguments.push_back("LAUNCHAPPARGS=" + join(escaped));
  }
  // With a system root, msiexec is named by full path under System32; otherwise only by bare name.
  const std::string program =
      system_root ? *system_root + "\\System32\\msiexec.exe" : std::string("msiexec.exe");
  return Launch{program, join(items), std::move(arguments)};
}

// Maps a ShellExecuteW result code to a message; any code not listed, negative ones included, gets
// the generic text with the number.
std::string shell_execute_error(long code) {
  switch (code) {
    case 0:
      return "the system is out of memory or resources";
    case 2:
      return "The system cannot find the file specified. (os error 2)";
    case 3:
      return "The system cannot find the path specified. (os error 3)";
    case 5:
      return "Access is denied. (os error 5)";
    case 8:
      return "Not enough memory resources are available to process this command. (os error 8)";
    case 11:
      return "An attempt was made to load a program with an incorrect format. (os error 11)";
    case 26:
      return "a sharing violation occurred";
    case 27:
    case 31:
      return "no application is associated with the installer";
    case 28:
    case 29:
    case 30:
      return "the DDE transaction failed";
    case 32:
      return "a DLL was not found";
    default:
      return "ShellExecuteW failed with code " + std::to_string(code);
  }
}

// Creates temp_dir/<app>-<version>-updater- plus six characters that mkdtemp fills in place, then
// writes <app>-<version>-installer.msi or .exe into it. O_EXCL and O_NOFOLLOW make open fail
// rather than reuse or follow an existing entry. The name checks keep both parts a single path
// component.
Result<std::filesystem::path> write_installer(const std::filesystem::path& temp_dir,
                                              const std::string& app_name,
                                              const std::string& version, InstallerKind kind,
                                              std::span<const std::uint8_t> bytes) {
  if (temp_dir.empty()) return fail("I/O error: no temporary folder");
  if (!is_plain_name(app_name) || !is_plain_name(version)) {
    return fail("I/O error: the application name or version cannot name a file");
  }
  const std::string stem = app_name + "-" + version;
  std::string pattern = (temp_dir / (stem + "-updater-XXXXXX")).string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    return fail("I/O error: cannot create a temporary folder in " + temp_dir.string() + ": " +
                last_error());
  }
  const std::filesystem::path file =
      std::filesystem::path(pattern) /
      (stem + "-installer" + (kind == InstallerKind::Msi ? ".msi" : ".exe"));
  // Executable by its owner only; the folder is private to the user already.
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0700);
  if (fd < 0) return fail("I/O error: cannot create " + file.string() + ": " + last_error());
  auto written = write_all(fd, bytes);
  // A failed close after a good write counts as a write failure; an earlier write error is kept,
  // not replaced.
  if (::close(fd) != 0 && written) written = fail(last_error());
  if (!written) {
    ::unlink(file.c_str());  // never leave a partial installer behind
    return fail("I/O error: cannot write " + file.string() + ": " + written.error().message);
  }
  return file;
}

// Verification runs before anything is written, so bytes that fail it never reach disk.
Result<void> install(const AvailableUpdate& update, std::span<const std::uint8_t> bytes) {
  const Settings& settings = update.env.settings;
  if (auto verified = verify(bytes, update.signature, settings.pubkey,
                             settings.require_signed_version, update.version);
      !verified) {
    return fail("the installer failed verification: " + verified.error().message);
  }
  auto kind = installer_kind(bytes);
  if (!kind) return std::unexpected(kind.error());
  auto file =
      write_installer(update.env.hooks.temp_dir, update.app_name, update.version, *kind, bytes);
  if (!file) return std::unexpected(file.error());

  const ProcessHooks& hooks = update.env.hooks;
  // Cleanup runs once the file exists and before the spawn is tried, so it has run even when the
  // spawn then fails.
  if (hooks.cleanup_before_exit) hooks.cleanup_before_exit();

  const auto& args = update.env.args;
  // Drops the first element; an args list with zero or one entries gives no process arguments.
  const std::vector<std::string> process_args(args.size() > 1 ? args.begin() + 1 : args.end(),
                                              args.end());
  std::optional<std::string> system_root;
  if (const char* root = std::getenv("SYSTEMROOT")) system_root = root;
  const auto& windows = settings.windows;
  const Launch launch =
      *kind == InstallerKind::Nsis
          ? nsis_launch(file->string(), windows.install_mode, update.restart_after_install,
                        process_args, windows.installer_args)
          : msi_launch(file->string(), windows.install_mode, update.restart_after_install,
                       process_args, windows.installer_args, system_root);

  if (!hooks.spawn) return fail("I/O error: no way to start the installer");
  if (auto started = hooks.spawn(launch.program, launch.arguments); !started) {
    return fail("I/O error: cannot start the installer: " + started.error().message);
  }
  // Without an exit hook, success is returned once the installer has started.
  if (hooks.exit_process) hooks.exit_process(0);
  return {};
}

}  // namespace morvane::update
