/*
 * Installs the page command bridge into a shell::Builder: four initialization scripts, a custom
 * URI scheme and a script message handler as transports, and the "window" and "path" plug-ins.
 * Both transports share one Installed object, which holds the Dispatcher built from the page
 * authority together with the app handle. Only the window plug-in's init sets that handle, and its
 * exit hook clears it, so requests arriving before init or after exit are dropped unanswered.
 * make_page_authority resolves the single application capability for the service host against the
 * permission catalogue.
 */
#include "bridge/bridge.h"

#include <mutex>
#include <optional>

#include "bridge/dispatcher.h"
#include "bridge/invoke_key.h"
#include "bridge/names.h"
#include "bridge/scripts.h"
#include "bridge/transport.h"
#include "bridge/window_family.h"

namespace morvane::bridge {
namespace {

// What the transports need once the application exists.
struct Installed {
  // Shared through a shared_ptr by the scheme handler, the message handler and the window plug-in
  // hooks; `mutex` guards only `handle`.
  explicit Installed(std::shared_ptr<const config::PageAuthority> authority)
      : dispatcher(std::move(authority)) {}
  Dispatcher dispatcher;
  std::mutex mutex;
  std::optional<shell::AppHandle> handle;  // set when the core families start

  // Returns a copy taken under the lock, so callers use the handle without holding the mutex.
  std::optional<shell::AppHandle> app() {
    std::lock_guard guard(mutex);
    return handle;
  }
};

}  // namespace

Result<std::shared_ptr<const config::PageAuthority>> make_page_authority(
    const config::AppConfig& app) {
  const config::Capability capability = config::application_capability(app.service_host);
  auto tables =
      config::resolve_capabilities(std::span(&capability, 1), config::permission_catalogue());
  if (!tables) return std::unexpected(tables.error());

  config::LocalOrigins origins;
  origins.app_host_name = std::string(kAppHostName);
  // Only a remote front end contributes its URL; any other front_end alternative leaves it unset.
  if (const auto* remote = std::get_if<config::RemoteFrontEnd>(&app.front_end)) {
    origins.front_end = remote->url;
  }
  origins.protocols = {std::string(kProtocol)};
  return std::make_shared<const config::PageAuthority>(std::move(*tables), std::move(origins),
                                                       std::string(kChannelFetchCommand));
}

BridgeConfig bridge_config(const config::AppConfig& app,
                           std::shared_ptr<const config::PageAuthority> authority) {
  BridgeConfig bridge;
  bridge.authority = std::move(authority);
  bridge.freeze_prototype = app.freeze_prototype;
  bridge.pattern = app.bridge_pattern;
  return bridge;
}

Result<void> install_bridge(shell::Builder& builder, const BridgeConfig& config) {
  if (!config.authority) return fail("the bridge needs a page authority");
  if (config.pattern != config::BridgePattern::Direct) {
    return fail("the isolation bridge pattern is not supported");
  }

  ScriptOptions options;
  options.invoke_key = invoke_key();
  options.freeze_prototype = config.freeze_prototype;
  options.https_local_hosts = config.https_local_hosts;

  // Scripts are registered in this order, marker first and main last. The metadata script is a
  // function of the window and webview labels, so it is produced for each webview.
  builder.initialization_script(marker_script());
  builder.initialization_script(transport_script(options));
  builder.initialization_script([](const shell::Label& window, const shell::Label& webview) {
    return metadata_script(window, webview);
  });
  builder.initialization_script(main_script(options));

  auto installed = std::make_shared<Installed>(config.authority);
  builder.uri_scheme(std::string(kProtocol),
                     [installed](shell::SchemeRequest request,
                                 std::function<void(shell::SchemeResponse)> respond) {
                       auto handle = installed->app();
                       if (!handle) return;  // no application yet: nothing can answer
                       serve_protocol_request(installed->dispatcher, *handle, std::move(request),
                                              std::move(respond));
                     });
  builder.script_message_handler(std::string(kMessageHandler),
                                 [installed](const shell::ScriptMessage& message) {
                                   auto handle = installed->app();
                                   if (!handle) return;
                                   serve_message(installed->dispatcher, *handle, message);
                                 });

  shell::Plugin window = window_family();
  window.page_script = config.window_script;
  window.init = [installed](shell::AppHandle& handle) -> Result<void> {
    std::lock_guard guard(installed->mutex);
    installed->handle = handle;
    return {};
  };
  // The handle keeps the application alive: let go of it when the application ends.
  window.on_exit = [installed](shell::AppHandle&) {
    std::lock_guard guard(installed->mutex);
    installed->handle.reset();
  };
  builder.plugin(std::move(window));

  // The path family carries only a page script, with no init or exit hooks.
  shell::Plugin path;
  path.name = "path";
  path.page_script = path_script();
  builder.plugin(std::move(path));
  return {};
}

}  // namespace morvane::bridge
