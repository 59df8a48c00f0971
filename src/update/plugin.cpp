/*
 * Answers the updater page commands and builds Updater objects from the settings that init reads.
 * handle_command accepts four commands and runs each on the app's executor. "check" stores a found
 * update under a numeric resource id, and "download" fetches that update's bytes with progress
 * messages and stores them under another id. "install" takes both ids, and "download_and_install"
 * does both steps without storing the bytes. The resource map and its id counter are shared by
 * executor tasks and guarded by mutex_, and the plug-in's exit handler clears them.
 */
#include "update/plugin.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <limits>

#include "update/installer.h"

namespace morvane::update {
namespace {

using Json = nlohmann::json;

// A JSON integer that is not negative.
std::optional<std::uint64_t> whole_number(const Json& value) {
  // Floating-point and negative values fail: 5 gives 5, while -1 and 5.0 give nothing.
  if (value.is_number_unsigned()) return value.get<std::uint64_t>();
  if (value.is_number_integer() && value.get<std::int64_t>() >= 0) {
    return static_cast<std::uint64_t>(value.get<std::int64_t>());
  }
  return std::nullopt;
}

// Optional request overrides that the page commands accept.
struct RequestArgs {
  // Each field is set only when the page sent it, so apply leaves the updater's own values alone
  // otherwise.
  std::optional<std::vector<std::pair<std::string, std::string>>> headers;
  std::optional<std::chrono::milliseconds> timeout;
  std::optional<std::string> proxy;
};

Result<RequestArgs> read_request_args(const Json& args) {
  RequestArgs out;
  // For all three keys an explicit null counts as absent.
  if (const auto headers = args.find("headers"); headers != args.end() && !headers->is_null()) {
    if (!headers->is_array()) return fail("\"headers\" must be an array of [name, value] pairs");
    out.headers.emplace();
    for (const Json& pair : *headers) {
      if (!pair.is_array() || pair.size() != 2 || !pair[0].is_string() || !pair[1].is_string()) {
        return fail("\"headers\" must be an array of [name, value] pairs");
      }
      out.headers->emplace_back(pair[0].get<std::string>(), pair[1].get<std::string>());
    }
  }
  if (const auto timeout = args.find("timeout"); timeout != args.end() && !timeout->is_null()) {
    const auto ms = whole_number(*timeout);
    // The cap keeps the signed cast below from changing the value; 2^63 milliseconds and more are
    // rejected.
    if (!ms || *ms > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return fail("\"timeout\" must be a number of milliseconds");
    }
    out.timeout = std::chrono::milliseconds(static_cast<std::int64_t>(*ms));
  }
  if (const auto proxy = args.find("proxy"); proxy != args.end() && !proxy->is_null()) {
    if (!proxy->is_string()) return fail("\"proxy\" must be a URL string");
    out.proxy = proxy->get<std::string>();
  }
  return out;
}

void apply(const RequestArgs& args, RequestOptions& request) {
  // Headers that are given replace the whole list rather than adding to it.
  if (args.headers) request.headers = *args.headers;
  if (args.timeout) request.timeout = args.timeout;
  if (args.proxy) request.proxy = args.proxy;
}

Result<std::uint32_t> read_rid(const Json& args, const char* key) {
  const auto rid = args.find(key);
  // A missing key, a negative or fractional number and values above 4294967295 all fail with the
  // same message.
  const auto value = rid == args.end() ? std::nullopt : whole_number(*rid);
  if (!value || *value > std::numeric_limits<std::uint32_t>::max()) {
    return fail(std::string("\"") + key + "\" must be a resource id");
  }
  return static_cast<std::uint32_t>(*value);
}

shell::Reply reply_json(const Json& value) {
  return shell::ReplyJson{value.dump()};
}
shell::Reply reply_error(const std::string& message) {
  return shell::ReplyError{Json(message)};
}

// Progress messages of a download, in the order the page expects them.
struct ProgressEvents {
  ChannelSink sink;
  bool started = false;

  // "Started" is sent once, before the first "Progress", with contentLength null when the total is
  // unknown. If no chunk arrives, "Finished" is sent without "Started".
  void chunk(std::size_t length, std::optional<std::uint64_t> content_length) {
    // Without a sink, all progress messages are dropped.
    if (!sink) return;
    if (!started) {
      started = true;
      sink({{"event", "Started"},
            {"data", {{"contentLength", content_length ? Json(*content_length) : Json()}}}});
    }
    sink({{"event", "Progress"}, {"data", {{"chunkLength", length}}}});
  }
  void finished() {
    if (sink) sink({{"event", "Finished"}});
  }
};

}  // namespace

std::vector<std::string> process_arguments() {
  std::string text;
  // If the file cannot be opened, the text stays empty and an empty vector is returned.
  if (const int fd = ::open("/proc/self/cmdline", O_RDONLY | O_CLOEXEC); fd >= 0) {
    char buffer[4096];
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) {
      text.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
  }
  std::vector<std::string> args;
  std::size_t start = 0;
  // Entries end in NUL: "app\0--flag\0" splits into "app" and "--flag", and the final NUL adds no
  // empty entry. A last entry with no NUL runs to the end of the text.
  while (start < text.size()) {
    const auto end = text.find('\0', start);
    args.push_back(text.substr(start, end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return args;
}

UpdaterPlugin::UpdaterPlugin(PluginOptions options) : options_(std::move(options)) {}

Result<void> UpdaterPlugin::init() {
  auto settings = parse_settings(options_.settings);
  if (!settings) return std::unexpected(settings.error());
  settings_ = std::move(*settings);
  return {};
}

Result<Updater> UpdaterPlugin::create_updater(const shell::AppHandle& app) const {
  // Calling this before init, or after init failed, ends here.
  if (!settings_) return fail("the updater plug-in has not read its settings");
  Environment env;
  env.settings = *settings_;
  env.app_name = options_.app_name;
  env.current_version = options_.version;
  env.build = options_.build;
  const auto& context = app.context();
  // Host trust is set only for a certificate that is present and not empty.
  if (context.trusted_certificate_pem && !context.trusted_certificate_pem->empty()) {
    env.trust = http::HostTrust{context.trusted_host, *context.trusted_certificate_pem};
  }
  // Arguments given in the options take precedence over /proc.
  env.args = options_.args ? *options_.args : process_arguments();
  env.executable = options_.executable;
  env.limits = options_.limits;
  env.hooks.temp_dir = app.temp_dir();
  // The hooks hold copies of the app handle, so they stay usable after this call returns.
  env.hooks.cleanup_before_exit = [app] { app.cleanup_before_exit(); };
  env.hooks.spawn = [app](const std::filesystem::path& program,
                          const std::vector<std::string>& args) {
    return app.spawn_detached(program, args);
  };
  // Ends at once: no exit work runs, so the placement file is not written.
  env.hooks.exit_process =
      options_.exit_process ? options_.exit_process : [](int code) { std::_Exit(code); };
  return Updater::create(std::move(env));
}

std::uint32_t UpdaterPlugin::keep(Resource resource) {
  std::lock_guard lock(mutex_);
  // Ids start at 1 and are taken under the lock, so concurrent commands get distinct ids.
  const auto rid = next_rid_++;
  resources_.emplace(rid, std::move(resource));
  return rid;
}

Result<UpdaterPlugin::Resource> UpdaterPlugin::find(std::uint32_t rid) const {
  std::lock_guard lock(mutex_);
  const auto found = resources_.find(rid);
  if (found == resources_.end()) return fail("resource id " + std::to_string(rid) + " is invalid");
  // Returns a copy; the entry stays in the map, so the id can be used again until forget_resources
  // runs.
  return found->second;
}

void UpdaterPlugin::forget_resources() {
  std::lock_guard lock(mutex_);
  resources_.clear();
}

bool UpdaterPlugin::handle_command(shell::AppHandle& app, shell::CommandRequest request,
                                   shell::Responder respond) {
  const std::string command = request.command;
  if (command != "check" && command != "download" && command != "install" &&
      command != "download_and_install") {
    // Returning false leaves other commands to other handlers.
    return false;
  }
  const Json* args_ptr = std::get_if<Json>(&request.body);
  // A body that is not a JSON object is read as an empty object, so every key then reads as
  // missing.
  const Json args = args_ptr && args_ptr->is_object() ? *args_ptr : Json::object();

  // The requests block on the network, so they run on the executor.
  app.executor().spawn([this, self = shared_from_this(), app, request = std::move(request), args,
                        command, respond = std::move(respond)]() mutable {
    try {
      respond([&]() -> shell::Reply {
        if (command == "check") {
          auto overrides = read_request_args(args);
          if (!overrides) return reply_error(overrides.error().message);
          auto updater = create_updater(app);
          if (!updater) return reply_error(updater.error().message);
          // Overrides are applied after creation, so they take precedence over the request values
          // the new updater starts with.
          apply(*overrides, updater->request);
          if (const auto target = args.find("target"); target != args.end() && !target->is_null()) {
            if (!target->is_string()) return reply_error("\"target\" must be a string");
            updater->target = target->get<std::string>();
          }
          auto found = check(*updater);
          if (!found) return reply_error(found.error().message);
          // When no update is found, the reply is null and no id is stored.
          if (!*found) return reply_json(nullptr);
          const AvailableUpdate& update = **found;
          // The reply reads `update` before the move below empties it, so this order must stay.
          Json reply = {{"currentVersion", update.current_version},
                        {"version", update.version},
                        {"date", update.date ? Json(*update.date) : Json()},
                        {"body", update.notes ? Json(*update.notes) : Json()},
                        {"rawJson", update.raw_json}};
          reply["rid"] = keep(std::move(**found));
          return reply_json(reply);
        }

        if (command == "install") {
          auto update_rid = read_rid(args, "updateRid");
          auto bytes_rid = read_rid(args, "bytesRid");
          if (!update_rid) return reply_error(update_rid.error().message);
          if (!bytes_rid) return reply_error(bytes_rid.error().message);
          auto update = find(*update_rid);
          auto bytes = find(*bytes_rid);
          if (!update) return reply_error(update.error().message);
          if (!bytes) return reply_error(bytes.error().message);
          // Swapped ids, or two ids of the same kind, fail here.
          if (!std::holds_alternative<AvailableUpdate>(*update) ||
              !std::holds_alternative<Bytes>(*bytes)) {
            return reply_error("the resource ids do not name an update and its download");
          }
          auto installed = install(std::get<AvailableUpdate>(*update), std::get<Bytes>(*bytes));
          if (!installed) return reply_error(installed.error().message);
          return reply_json(nullptr);
        }

        // "download" and "download_and_install"
        auto rid = read_rid(args, "rid");
        if (!rid) return reply_error(rid.error().message);
        auto overrides = read_request_args(args);
        if (!overrides) return reply_error(overrides.error().message);
        auto resource = find(*rid);
        if (!resource) return reply_error(resource.error().message);
        if (!std::holds_alternative<AvailableUpdate>(*resource)) {
          return reply_error("resource id " + std::to_string(*rid) + " is not an update");
        }
        // find returned a copy, so the overrides and restartAfterInstall change only this attempt,
        // not the stored update.
        AvailableUpdate update = std::get<AvailableUpdate>(std::move(*resource));
        apply(*overrides, update.request);
        if (command == "download_and_install") {
          if (const auto restart = args.find("restartAfterInstall");
              restart != args.end() && !restart->is_null()) {
            if (!restart->is_boolean())
              return reply_error("\"restartAfterInstall\" must be a boolean");
            update.restart_after_install = restart->get<bool>();
          }
        }
        const auto channel = args.find("onEvent");
        // "onEvent" is required even when no channel opener is set and the events are dropped.
        if (channel == args.end()) return reply_error("\"onEvent\" is required");
        ProgressEvents events;
        if (options_.open_channel) {
          auto sink = options_.open_channel(app, request, *channel);
          if (!sink) return reply_error(sink.error().message);
          events.sink = std::move(*sink);
        }
        auto bytes = download(
            update,
            [&](std::size_t length, std::optional<std::uint64_t> total) {
              events.chunk(length, total);
            },
            [&] { events.finished(); });
        if (!bytes) return reply_error(bytes.error().message);
        // For "download" the reply is the new bytes id, for a later "install";
        // "download_and_install" never stores the bytes.
        if (command == "download") return reply_json(keep(std::move(*bytes)));
        auto installed = install(update, *bytes);
        if (!installed) return reply_error(installed.error().message);
        return reply_json(nullptr);
      }());
    } catch (const std::exception& error) {
      // Exceptions become an error reply carrying their message.
      respond(reply_error(error.what()));
    }
  });
  return true;
}

shell::Plugin make_updater_plugin(std::shared_ptr<UpdaterPlugin> updater) {
  shell::Plugin plugin;
  plugin.name = "updater";
  plugin.init = [updater](shell::AppHandle&) { return updater->init(); };
  // Kept updates and downloads are dropped when the application exits.
  plugin.on_exit = [updater](shell::AppHandle&) { updater->forget_resources(); };
  plugin.commands = [updater](shell::AppHandle& app, shell::CommandRequest request,
                              shell::Responder respond) {
    return updater->handle_command(app, std::move(request), std::move(respond));
  };
  return plugin;
}

}  // namespace morvane::update
