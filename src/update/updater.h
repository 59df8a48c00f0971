// Creating an updater and checking the release manifest for a newer version.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/http.h"
#include "support/result.h"
#include "support/semver.h"
#include "update/settings.h"

namespace morvane::update {

// What the build was made for; they fill endpoint templates and platform keys.
struct BuildFacts {
  std::string os = "windows";
  std::string arch = "x86_64";
  std::optional<std::string> bundle_type = "nsis";  // none: "unknown" in templates
};

// Per-request choices: the check's and download's HTTP options.
struct RequestOptions {
  std::vector<std::pair<std::string, std::string>> headers;
  std::optional<std::chrono::milliseconds> timeout;
  std::optional<std::string> proxy;
  bool no_proxy = false;
};

// What a hostile or broken server can make one request cost. The defaults are the
// application's; tests shorten them.
struct TransferLimits {
  // A transfer slower than `low_speed_bytes` per second for `low_speed_time` ends.
  long low_speed_bytes = 1;
  std::chrono::seconds low_speed_time{300};
  // Release manifests are a few kilobytes; this leaves room for long release notes.
  std::uint64_t max_manifest_bytes = 4u << 20;
  // Held whole in memory: far above any installer of this application, and still
  // bounded so that an endless body ends before it fills memory.
  std::uint64_t max_installer_bytes = 512u << 20;
};

// Deeper JSON is refused: the manifest itself needs three levels, and copying or
// printing a JSON value recurses once per level.
inline constexpr int kMaxManifestDepth = 64;

// What installing needs from the running program.
struct ProcessHooks {
  std::filesystem::path temp_dir;
  std::function<void()> cleanup_before_exit;  // hides every window
  std::function<Result<void>(const std::filesystem::path&, const std::vector<std::string>&)>
      spawn;                              // starts a program, never through a shell
  std::function<void(int)> exit_process;  // ends the process at once
};

// The running application as an updater sees it.
struct Environment {
  Settings settings;
  std::string app_name;
  Version current_version;
  BuildFacts build;
  std::optional<http::HostTrust> trust;  // development builds: the service host's certificate
  std::vector<std::string> args;         // the process's arguments, program path first
  std::filesystem::path executable;      // empty: the running executable
  ProcessHooks hooks;
  TransferLimits limits;
};

struct Updater {
  Environment env;
  std::filesystem::path executable_dir;
  RequestOptions request;
  std::optional<std::string> target;  // replaces the OS name in templates and platform keys
  bool restart_after_install = true;
  bool any_other_version = false;  // "allowDowngrades": any version but the running one

  // Fails without endpoints or without the executable's folder.
  static Result<Updater> create(Environment env);
};

struct AvailableUpdate {
  std::string current_version;
  std::string version;  // standard form, no leading "v"
  std::optional<std::string> date;
  std::optional<std::string> notes;
  std::string target;
  std::string download_url;
  std::string signature;
  nlohmann::json raw_json;
  std::string app_name;
  Environment env;
  std::filesystem::path executable_dir;
  RequestOptions request;
  bool restart_after_install = true;
};

// Fetches the manifest from the endpoints in turn; no update is a normal outcome.
// Blocks; run it on the executor.
Result<std::optional<AvailableUpdate>> check(const Updater& updater, std::stop_token stop = {});

// Pure pieces of the check.
std::string expand_endpoint(std::string text, const std::string& current_version,
                            const std::string& target, const std::string& arch,
                            const std::string& bundle_type);
std::vector<std::string> platform_keys(const BuildFacts& build,
                                       const std::optional<std::string>& target);
bool is_wanted(const Version& current, const Version& announced, bool any_other_version);

// The HTTP options for a request of an update; `manifest` for the check's requests.
http::Options client_options(const Environment& env, const RequestOptions& request,
                             std::vector<std::pair<std::string, std::string>> headers,
                             bool manifest);

}  // namespace morvane::update
