/*
 * Backs the end-to-end kit. Process spawns a child with its output appended to a log and reaps it
 * by polling waitpid. DevService wraps such a process and drives its HTTP control endpoints
 * (/reports, /scenario). Profile builds a temporary HOME whose XDG settings route http, https,
 * mailto and tel links to a shell script that records each URL. Shell starts the program in that
 * environment. The x11 helpers run xdotool, xprop, xwininfo and wmctrl and parse their text
 * output, and every wait polls through eventually against a deadline.
 */
#include "e2e/shell_session.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <httplib.h>

extern char** environ;

namespace morvane::e2e {

namespace {

constexpr const char* kServiceControlHost = "127.0.0.1";
constexpr int kServiceControlPort = MORVANE_DEVSERVICE_HTTP_PORT;

// A file that cannot be opened yields an empty string, which opened() turns into an empty list.
std::string read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Parent folders are created first so callers can write anywhere in a fresh profile tree.
void write_file(const fs::path& path, const std::string& content) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << content;
}

// Runs a command line (test-made, no outside input) and returns its output.
std::string capture(const std::string& command) {
  std::string out;
  // Only stdout is read. If popen fails the result is empty, which the parsers turn into no ids, a
  // 0x0 size or an empty title.
  if (FILE* pipe = ::popen((command + " 2>/dev/null").c_str(), "r")) {
    char buffer[4096];
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
    ::pclose(pipe);
  }
  return out;
}

// xwininfo, xprop and wmctrl get ids in hex, while xdotool gets decimal; for example, 27262979
// becomes "0x1a00003".
std::string hex(x11::WindowId window) {
  char text[32];
  std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(window));
  return text;
}

// A new client is made per call. Timeouts of 2 s to connect and 5 s to read keep one poll from
// running far past eventually's deadline.
httplib::Client control_client() {
  httplib::Client client(kServiceControlHost, kServiceControlPort);
  client.set_connection_timeout(2);
  client.set_read_timeout(5);
  return client;
}

}  // namespace

// ---- Process ----

Process::Process(const std::vector<std::string>& argv, const std::vector<std::string>& environment,
                 const fs::path& log) {
  // The pointers refer into the callers' strings, which outlive the posix_spawn call. Both arrays
  // end with nullptr as exec requires.
  std::vector<char*> args, env;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  for (const auto& e : environment) env.push_back(const_cast<char*>(e.c_str()));
  env.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // stdin reads /dev/null, stdout is appended to the log (created 0644), and stderr is duplicated
  // from stdout, so both streams land in one file.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  // posix_spawn does not search PATH, so argv[0] must be a path to the program.
  const int error = posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), env.data());
  posix_spawn_file_actions_destroy(&actions);
  if (error != 0) throw std::runtime_error("cannot start " + argv[0]);
}

Process::~Process() {
  stop();
}

// A zero timeout makes wait check once without sleeping. Because the status is cached, running
// stays false after the exit has been seen.
bool Process::running() {
  return !wait(0ms);
}

// status_ is cached because a child can be reaped only once. For example, a child ended by SIGTERM
// (15) reports 143.
std::optional<int> Process::wait(std::chrono::milliseconds timeout) {
  if (status_) return status_;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    int status = 0;
    // With WNOHANG, waitpid returns 0 while the child runs, so the loop polls every 20 ms until
    // the deadline.
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      return status_;
    }
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(20ms);
  }
}

// Nothing happens if the child never started or was already reaped. Otherwise it gets SIGTERM,
// then SIGKILL after a 5 s grace.
void Process::stop() {
  if (pid_ <= 0 || status_) return;
  ::kill(pid_, SIGTERM);
  if (!wait(5s)) {
    ::kill(pid_, SIGKILL);
    wait(5s);
  }
}

// Names are compared with their '=' included. With overrides {"HOME=/x"}, "HOME=/root" is dropped
// but "HOMEDIR=/y" is kept. An entry with no '=' yields an empty name, which every override starts
// with, so it is dropped whenever overrides exist.
std::vector<std::string> environment_with(const std::vector<std::string>& overrides) {
  std::vector<std::string> out;
  auto overridden = [&](const std::string& entry) {
    const auto name = entry.substr(0, entry.find('=') + 1);
    for (const auto& o : overrides) {
      if (o.starts_with(name)) return true;
    }
    return false;
  };
  for (char** e = environ; *e; ++e) {
    if (!overridden(*e)) out.emplace_back(*e);
  }
  // Overrides go after the remaining inherited entries.
  out.insert(out.end(), overrides.begin(), overrides.end());
  return out;
}

// The condition is checked before the deadline, so one that already holds returns true even with a
// zero timeout. Time spent inside the condition counts toward the timeout.
bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(50ms);
  }
  return true;
}

// ---- DevService ----

namespace {
std::vector<std::string> devservice_argv(const std::vector<std::string>& args) {
  std::vector<std::string> argv{MORVANE_DEVSERVICE_PROGRAM};
  argv.insert(argv.end(), args.begin(), args.end());
  return argv;
}
}  // namespace

// The readiness poll also ends when the process has exited. The check after it tells that case
// apart and puts the service log into the exception.
DevService::DevService(const fs::path& log, const std::vector<std::string>& args)
    : process_(devservice_argv(args), environment_with({}), log) {
  const bool up = eventually(
      [&] {
        if (!process_.running()) return true;
        auto response = control_client().Get("/reports");
        return response && response->status == 200;
      },
      10s);
  if (!up || !process_.running()) {
    throw std::runtime_error("the development service did not start: " + read_all(log));
  }
}

// An unreachable service or a non-200 answer gives an empty array. The parse is told not to throw
// on a body that is not JSON.
nlohmann::json DevService::reports() const {
  auto response = control_client().Get("/reports");
  if (!response || response->status != 200) return nlohmann::json::array();
  return nlohmann::json::parse(response->body, nullptr, false);
}

// Every poll fetches all reports and takes the first match in the service's order. Reports are not
// consumed, so the same one can satisfy several calls until reset().
std::optional<nlohmann::json> DevService::wait_for_report(
    const std::string& kind, const std::function<bool(const nlohmann::json&)>& match,
    std::chrono::milliseconds timeout) const {
  std::optional<nlohmann::json> found;
  eventually(
      [&] {
        for (const auto& report : reports()) {
          if (report.value("kind", "") == kind && match(report["body"])) {
            found = report["body"];
            return true;
          }
        }
        return false;
      },
      timeout);
  return found;
}

// The response is not checked; the scenario goes as a JSON body.
void DevService::set_scenario(const nlohmann::json& scenario) const {
  control_client().Post("/scenario", scenario.dump(), "application/json");
}

// Both requests share one client. Reports are cleared before the scenario.
void DevService::reset() const {
  auto client = control_client();
  client.Delete("/reports");
  client.Delete("/scenario");
}

// ---- Profile ----

Profile::Profile() {
  // mkdtemp rewrites the XXXXXX in place and creates the folder, so the pattern must be a writable
  // array.
  char pattern[] = "/tmp/morvane-e2e-XXXXXX";
  if (!::mkdtemp(pattern)) throw std::runtime_error("cannot make a temporary folder");
  root_ = pattern;
  // This also creates HOME (root/home), which user-dirs.dirs refers to through $HOME.
  fs::create_directories(downloads());
  write_file(root_ / "config/user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n");

  // The recording handler: every URL given to the default handler lands in opened.txt.
  const fs::path recorder = root_ / "record-open.sh";
  // The script appends its first argument as one line to opened.txt.
  write_file(recorder,
             "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + (root_ / "opened.txt").string() + "'\n");
  fs::permissions(recorder, fs::perms::owner_all);
  // For each scheme, the desktop file lists "x-scheme-handler/<scheme>" and mimeapps.list makes it
  // the default, for example "x-scheme-handler/https=morvane-test-recorder.desktop".
  const std::string schemes[] = {"http", "https", "mailto", "tel"};
  std::string mime_types, defaults = "[Default Applications]\n";
  for (const auto& s : schemes) {
    mime_types += "x-scheme-handler/" + s + ";";
    defaults += "x-scheme-handler/" + s + "=morvane-test-recorder.desktop\n";
  }
  write_file(root_ / "share/applications/morvane-test-recorder.desktop",
             "[Desktop Entry]\nType=Application\nName=Morvane test recorder\nExec=" +
                 recorder.string() + " %u\nMimeType=" + mime_types + "\nNoDisplay=true\n");
  write_file(root_ / "config/mimeapps.list", defaults);
}

Profile::~Profile() {
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::error_code ignored;
  fs::remove_all(root_, ignored);
}

std::vector<std::string> Profile::environment() const {
  return environment_with({
      "HOME=" + (root_ / "home").string(),
      "XDG_CONFIG_HOME=" + (root_ / "config").string(),
      "XDG_DATA_HOME=" + (root_ / "share").string(),
      "XDG_CACHE_HOME=" + (root_ / "cache").string(),
      // Ours first; the system's keep GTK's schemas and themes.
      "XDG_DATA_DIRS=" + (root_ / "share").string() + ":/usr/local/share:/usr/share",
  });
}

fs::path Profile::app_config_dir() const {
  return root_ / "config/com.morvane.desktop";
}
fs::path Profile::app_data_dir() const {
  return root_ / "share/com.morvane.desktop";
}
fs::path Profile::downloads() const {
  return root_ / "home/Downloads";
}

// One entry per invocation of the handler, in invocation order.
std::vector<std::string> Profile::opened() const {
  std::vector<std::string> lines;
  std::istringstream in(read_all(root_ / "opened.txt"));
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// ---- Shell ----

Shell::Shell(const Profile& profile)
    : log_(profile.root() / "morvane.log"),
      process_({MORVANE_PROGRAM}, profile.environment(), log_) {}

// Reads the file at call time, so the result holds output written so far.
std::string Shell::log() const {
  return read_all(log_);
}

// ---- x11 ----

namespace x11 {

std::vector<WindowId> find_windows(const std::string& exact_title) {
  std::vector<WindowId> ids;
  // The title is anchored with ^ and $ so only whole-title matches count. xdotool prints decimal
  // ids, one per line.
  std::istringstream in(capture("xdotool search --onlyvisible --name '^" + exact_title + "$'"));
  for (std::string line; std::getline(in, line);) {
    if (!line.empty()) ids.push_back(std::stoull(line));
  }
  return ids;
}

std::optional<WindowId> wait_for_window(const std::string& exact_title,
                                        std::chrono::milliseconds timeout) {
  std::optional<WindowId> found;
  eventually(
      [&] {
        auto ids = find_windows(exact_title);
        // The first id from the first search that finds any is kept.
        if (!ids.empty()) found = ids.front();
        return found.has_value();
      },
      timeout);
  return found;
}

std::vector<WindowId> client_windows() {
  std::vector<WindowId> ids;
  // xprop prints the list as comma-separated hex ids, and every hex token is parsed; for example,
  // "0x1a00003, 0x2c00005" gives two ids.
  const std::string text = capture("xprop -root _NET_CLIENT_LIST");
  static const std::regex id("0x[0-9a-fA-F]+");
  for (auto it = std::sregex_iterator(text.begin(), text.end(), id); it != std::sregex_iterator();
       ++it) {
    ids.push_back(std::stoull(it->str(), nullptr, 16));
  }
  return ids;
}

std::string title(WindowId window) {
  std::string name = capture("xdotool getwindowname " + std::to_string(window));
  while (!name.empty() && name.back() == '\n') name.pop_back();
  return name;
}

Size size(WindowId window) {
  const std::string text = capture("xwininfo -id " + hex(window));
  std::smatch w, h;
  static const std::regex width("Width: (\\d+)"), height("Height: (\\d+)");
  // If either field is missing, the result is a 0x0 Size.
  if (!std::regex_search(text, w, width) || !std::regex_search(text, h, height)) return {};
  return {std::stoi(w[1]), std::stoi(h[1])};
}

std::optional<Size> min_size(WindowId window) {
  const std::string text = capture("xprop -id " + hex(window) + " WM_NORMAL_HINTS");
  std::smatch m;
  static const std::regex minimum("minimum size: (\\d+) by (\\d+)");
  // Without a minimum size in the hints, the result is nullopt.
  if (!std::regex_search(text, m, minimum)) return std::nullopt;
  return Size{std::stoi(m[1]), std::stoi(m[2])};
}

bool is_maximized(WindowId window) {
  const std::string state = capture("xprop -id " + hex(window) + " _NET_WM_STATE");
  // Both states must be present; a window maximised in one direction only counts as not maximised.
  return state.find("_NET_WM_STATE_MAXIMIZED_VERT") != std::string::npos &&
         state.find("_NET_WM_STATE_MAXIMIZED_HORZ") != std::string::npos;
}

void click(WindowId window, int x, int y) {
  // The coordinates are relative to the window, and button 1 is pressed and released at them.
  capture("xdotool mousemove --window " + std::to_string(window) + " " + std::to_string(x) + " " +
          std::to_string(y) + " click 1");
}

void close(WindowId window) {
  // -i marks the argument as a numeric id, and -c asks the window manager to close the window.
  capture("wmctrl -i -c " + hex(window));
}

}  // namespace x11

}  // namespace morvane::e2e
