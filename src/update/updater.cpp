/*
 * Makes an updater from the running application's environment and checks the release manifest.
 * `check` expands each endpoint template, fetches it with the options from `client_options`, and
 * parses it as depth-limited JSON and then as a manifest, stopping at the first valid one. It then
 * compares versions, picks a download by platform key, and packs everything the later download and
 * install need into an AvailableUpdate. The build must define MORVANE_UPDATER_VERSION for the
 * User-Agent.
 */
#include "update/updater.h"

#include <system_error>

#include "support/url.h"
#include "update/manifest.h"

#ifndef MORVANE_UPDATER_VERSION
#error "MORVANE_UPDATER_VERSION names the update component's version in the User-Agent"
#endif

namespace morvane::update {
namespace {

// The search resumes after the inserted text, so text that contains `from` is never rescanned:
// replacing "a" with "aa" in "a" gives "aa" and stops.
void replace_all(std::string& text, std::string_view from, std::string_view to) {
  for (size_t pos = text.find(from); pos != std::string::npos; pos = text.find(from, pos)) {
    text.replace(pos, from.size(), to);
    pos += to.size();
  }
}

// For example, {"windows-x86_64-nsis", "windows-x86_64"} gives "windows-x86_64-nsis",
// "windows-x86_64" with each key in double quotes.
std::string join_keys(const std::vector<std::string>& keys) {
  std::string text;
  for (const auto& key : keys) {
    if (!text.empty()) text += ", ";
    text += "\"" + key + "\"";
  }
  return text;
}

bool is_success(long status) {
  return status >= 200 && status <= 299;
}

// Parses JSON no deeper than kMaxManifestDepth. The parser itself does not recurse,
// but a deeper value would overflow the stack when it is copied or printed later.
Result<nlohmann::json> parse_json(const std::string& text) {
  bool too_deep = false;
  // Once an object or array opens at depth 64 or more, every later element is refused too, and the
  // result is then rejected as a whole.
  const nlohmann::json::parser_callback_t limit_depth =
      [&](int depth, nlohmann::json::parse_event_t event, nlohmann::json&) {
        const bool opens = event == nlohmann::json::parse_event_t::object_start ||
                           event == nlohmann::json::parse_event_t::array_start;
        if (opens && depth >= kMaxManifestDepth) too_deep = true;
        return !too_deep;  // keeps nothing more once too deep
      };
  try {
    auto value = nlohmann::json::parse(text, limit_depth);
    if (too_deep) {
      return fail("is nested deeper than " + std::to_string(kMaxManifestDepth) + " levels");
    }
    return value;
  } catch (const nlohmann::json::exception& error) {
    return fail(std::string("is not JSON: ") + error.what());
  }
}

}  // namespace

// With an empty executable path, the running program's path is read from /proc/self/exe.
Result<Updater> Updater::create(Environment env) {
  if (env.settings.endpoints.empty()) return fail("the updater has no endpoints set");
  if (env.executable.empty()) {
    std::error_code error;
    env.executable = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) return fail("I/O error: cannot find the running executable: " + error.message());
  }
  const auto folder = env.executable.parent_path();
  if (folder.empty()) {
    return fail("I/O error: the executable path \"" + env.executable.string() +
                "\" has no parent folder");
  }
  Updater updater;
  // Read before `env` is moved out below.
  updater.any_other_version = env.settings.allow_downgrades;
  updater.env = std::move(env);
  updater.executable_dir = folder;
  return updater;
}

std::string expand_endpoint(std::string text, const std::string& current_version,
                            const std::string& target, const std::string& arch,
                            const std::string& bundle_type) {
  replace_all(text, "%7B%7Bcurrent_version%7D%7D", current_version);
  replace_all(text, "%7B%7Btarget%7D%7D", target);
  replace_all(text, "%7B%7Barch%7D%7D", arch);
  replace_all(text, "%7B%7Bbundle_type%7D%7D", bundle_type);
  replace_all(text, "{{current_version}}", current_version);
  replace_all(text, "{{target}}", target);
  replace_all(text, "{{arch}}", arch);
  replace_all(text, "{{bundle_type}}", bundle_type);
  return text;
}

// Most specific first. For os "windows", arch "x86_64" and bundle "nsis", this gives
// ["windows-x86_64-nsis", "windows-x86_64"]. An explicit target replaces the whole list.
std::vector<std::string> platform_keys(const BuildFacts& build,
                                       const std::optional<std::string>& target) {
  if (target) return {*target};
  std::vector<std::string> keys;
  const std::string base = build.os + "-" + build.arch;
  if (build.bundle_type) keys.push_back(base + "-" + *build.bundle_type);
  keys.push_back(base);
  return keys;
}

// With current 1.2.0 and announced 1.1.0, this is false unless downgrades are allowed. An equal
// version is never wanted.
bool is_wanted(const Version& current, const Version& announced, bool any_other_version) {
  return any_other_version ? announced != current : announced > current;
}

// The body cap and the https-only redirect rule depend on `manifest`. Installer downloads get the
// larger cap and no redirect restriction.
http::Options client_options(const Environment& env, const RequestOptions& request,
                             std::vector<std::pair<std::string, std::string>> headers,
                             bool manifest) {
  http::Options options;
  options.headers = std::move(headers);
  options.user_agent = "morvane-updater/" MORVANE_UPDATER_VERSION;
  options.timeout = request.timeout;
  options.proxy = request.proxy;
  options.no_proxy = request.no_proxy;
  options.accept_invalid_certs = env.settings.dangerous_accept_invalid_certs;
  options.accept_invalid_hostnames = env.settings.dangerous_accept_invalid_hostnames;
  options.extra_trust = env.trust;
  options.low_speed_limit = env.limits.low_speed_bytes;
  options.low_speed_time = env.limits.low_speed_time;
  options.max_body_bytes =
      manifest ? env.limits.max_manifest_bytes : env.limits.max_installer_bytes;
  // An https endpoint must not be turned into a plain-http one by a redirect.
  options.https_redirects_only = manifest && !env.settings.dangerous_insecure_transport_protocol;
  return options;
}

Result<std::optional<AvailableUpdate>> check(const Updater& updater, std::stop_token stop) {
  const Environment& env = updater.env;
  auto headers = updater.request.headers;
  // A caller's own Accept header is kept.
  if (!http::has_header(headers, "accept")) headers.emplace_back("Accept", "application/json");
  // This is used only for the {{target}} placeholder and the result. The platform keys use
  // `updater.target` itself.
  const std::string target = updater.target.value_or(env.build.os);
  const std::string current = env.current_version.to_string();

  std::optional<Error> remembered;
  std::optional<ReleaseManifest> manifest;
  nlohmann::json raw;
  for (const Url& endpoint : env.settings.endpoints) {
    const std::string expanded = expand_endpoint(endpoint.href(), current, target, env.build.arch,
                                                 env.build.bundle_type.value_or("unknown"));
    auto url = Url::parse(expanded);
    // An unparsable expanded URL ends the whole check rather than moving on to the next endpoint.
    if (!url) return fail("invalid update endpoint URL \"" + expanded + "\"");

    const auto options = client_options(env, updater.request, headers, true);
    if (auto valid = http::validate(options); !valid) {
      return fail("cannot configure the HTTP client: " + valid.error().message);
    }
    long status = 0;
    bool reading_body = false;
    auto response = http::get_all(
        url->href(), options,
        [&](const http::ResponseHead& head) {
          status = head.status;
          reading_body = is_success(status) && status != 204;
          return reading_body;
        },
        stop);
    if (stop.stop_requested()) return fail("the update check was cancelled");
    // A failure while reading a wanted body ends the check. An earlier failure, such as a failed
    // connection, is remembered, and the next endpoint is tried.
    if (!response) {
      if (reading_body)
        return fail("cannot read the release manifest: " + response.error().message);
      remembered = response.error();
      continue;
    }
    // Other statuses move on without remembering an error.
    if (!is_success(status)) continue;
    // 204 means no update and ends the check without asking the remaining endpoints.
    if (status == 204) return std::nullopt;

    // Bad JSON is fatal, but a JSON value that is not a valid manifest is remembered and the next
    // endpoint is tried.
    auto json = parse_json(response->body);
    if (!json) {
      return fail("the release manifest from " + url->href() + " " + json.error().message);
    }
    nlohmann::json value = std::move(*json);
    auto parsed = parse_manifest(value);
    if (!parsed) {
      remembered = parsed.error();
      continue;
    }
    manifest = std::move(*parsed);
    raw = std::move(value);
    // A success forgets the errors of earlier endpoints.
    remembered.reset();
    break;
  }
  // The last remembered error wins. The generic message is left for the case where every endpoint
  // answered with a status outside 2xx.
  if (remembered) return std::unexpected(*remembered);
  if (!manifest) return fail("no valid release manifest could be retrieved");

  // The version is compared before the platform lookup, so a manifest without this platform still
  // counts as "no update" when it is not newer.
  if (!is_wanted(env.current_version, manifest->version, updater.any_other_version)) {
    return std::nullopt;
  }

  const auto keys = platform_keys(env.build, updater.target);
  std::optional<Download> download;
  for (const auto& key : keys) {
    if ((download = manifest->download_for(key))) break;
  }
  if (!download) {
    return fail("the release manifest has no download for the platform " + join_keys(keys));
  }

  // The environment and request options are copied so that downloading and installing need no
  // Updater.
  AvailableUpdate update;
  update.current_version = current;
  update.version = manifest->version.to_string();
  update.date = manifest->pub_date;
  update.notes = manifest->notes;
  update.target = target;
  update.download_url = std::move(download->url);
  update.signature = std::move(download->signature);
  update.raw_json = std::move(raw);
  update.app_name = env.app_name;
  update.env = env;
  update.executable_dir = updater.executable_dir;
  update.request = updater.request;
  update.restart_after_install = updater.restart_after_install;
  return update;
}

}  // namespace morvane::update
