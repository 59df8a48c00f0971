/*
 * Runs the whole start-up. The configuration is materialised and the assembly built on a helper
 * thread with a chosen stack, which is joined. A shell::Builder then receives the bridge, the
 * plug-ins in order and the setup hook, builds the app from a context made of the materialised
 * values, and runs its event loop. application_assembly creates one UpdaterPlugin that is shared
 * by the updater plug-in and the background update task. Each fatal path writes one line to
 * `errors` and returns kFatalExitStatus.
 */
#include "app/startup.h"

#include <pthread.h>

#include <cstring>
#include <exception>
#include <string>

#include "bridge/bridge.h"
#include "bridge/families/dialog.h"
#include "bridge/families/opener.h"
#include "bridge/families/page_scripts.h"
#include "shell/backend.h"
#include "update/plugin.h"
#include "update/task/task.h"
#include "window_state/window_state.h"

namespace morvane::app {

namespace {

// pthread entry point: calls the std::function whose address is the argument, so that function
// must outlive the thread.
void* run_work(void* arg) {
  (*static_cast<std::function<void()>*>(arg))();
  return nullptr;
}

shell::Context shell_context(const config::Materialised& materialised) {
  shell::Context context;
  context.identifier = materialised.config.identifier;
  context.product_name = materialised.config.product_name;
  if (const auto& icon = materialised.default_icon) {
    context.default_icon = shell::Icon{icon->rgba, icon->width, icon->height};
  }
  // The certificate and the host it applies to are set together, and only when a PEM is
  // configured.
  if (!materialised.config.trusted_certificate_pem.empty()) {
    context.trusted_certificate_pem = materialised.config.trusted_certificate_pem;
    context.trusted_host = materialised.config.service_hostname();
  }
  return context;
}

}  // namespace

Result<Assembly> application_assembly(const config::Materialised& materialised) {
  const config::AppConfig& config = materialised.config;
  auto authority = bridge::make_page_authority(config);
  if (!authority) return fail("page authority: " + authority.error().message);
  bridge::BridgeConfig bridge_config = bridge::bridge_config(config, *std::move(authority));
  bridge_config.window_script = families::drag_script();

  update::PluginOptions updater_options;
  if (const auto* settings = config.plugin("updater")) {
    // The updater settings go over as text and are re-parsed into a fresh nlohmann::json value.
    updater_options.settings = nlohmann::json::parse(settings->dump());
  }
  updater_options.app_name = materialised.package.name;
  updater_options.version = materialised.package.version;
  auto updater = std::make_shared<update::UpdaterPlugin>(std::move(updater_options));

  Assembly assembly;
  // The bridge config is captured by value, so the closure holds its own copy when the builder
  // runs it.
  assembly.install_bridge = [bridge_config](shell::Builder& builder) {
    return bridge::install_bridge(builder, bridge_config);
  };
  assembly.plugins.push_back(families::make_opener_plugin(/*intercept_links=*/true));
  assembly.plugins.push_back(families::make_dialog_plugin());
  assembly.plugins.push_back(update::make_updater_plugin(updater));
  assembly.plugins.push_back(
      window_state::make_window_state_plugin(window_state::WindowStateOptions{
          .filename = kPlacementFileName, .flags = window_state::StateFlags{55}}));
  assembly.update_task = update::update_task(updater);
  return assembly;
}

Result<void> run_on_thread_with_stack(std::size_t stack_bytes, std::function<void()> work) {
  pthread_attr_t attr;
  if (int e = pthread_attr_init(&attr); e != 0) return fail(std::strerror(e));
  int e = pthread_attr_setstacksize(&attr, stack_bytes);
  pthread_t thread{};
  // `work` is passed by address; the join below keeps it alive for the thread's whole run. If
  // setting the stack size fails, no thread is created and that error is returned.
  if (e == 0) e = pthread_create(&thread, &attr, run_work, &work);
  pthread_attr_destroy(&attr);
  if (e != 0) return fail(std::strerror(e));
  pthread_join(thread, nullptr);
  return {};
}

int report_start_failure(const Error& error, std::ostream& errors) {
  errors << "Morvane failed to start: " << error.message << std::endl;
  return kFatalExitStatus;
}

int run_application(Startup startup, std::ostream& errors) {
  auto fatal = [&errors](const std::string& message) {
    errors << message << std::endl;
    return kFatalExitStatus;
  };

  // Materialise on a thread with a large stack, and wait for it. Registering the
  // plug-ins cannot fail and shows nothing, so doing it after this keeps the
  // observable order while letting the plug-ins take the materialised values.
  Result<config::Materialised> materialised = fail("materialising did not finish");
  Result<Assembly> assembly = fail("materialising did not finish");
  // The lambda captures locals by reference, which works only because run_on_thread_with_stack
  // joins before returning.
  auto started = run_on_thread_with_stack(startup.config_thread_stack, [&] {
    try {
      materialised = config::materialise(startup.constants, {}, startup.load_icon);
      if (materialised) assembly = startup.assemble(*materialised);
    } catch (const std::exception& e) {
      materialised = fail(e.what());
    }
  });
  if (!started) return fatal("unable to create thread with 8MiB stack");
  // An assembly failure is folded into `materialised` so that one message below reports either
  // failure.
  if (materialised && !assembly) materialised = std::unexpected(assembly.error());
  if (!materialised) {
    return fatal("materialising the embedded configuration failed: " +
                 materialised.error().message);
  }

  // The builder: the bridge, the plug-ins in their order, the setup hook.
  shell::Builder builder(startup.backend);
  // An injected assemble may leave install_bridge empty, and then the builder gets no bridge.
  if (assembly->install_bridge) {
    if (auto installed = assembly->install_bridge(builder); !installed) {
      return report_start_failure(installed.error(), errors);
    }
  }
  for (auto& plugin : assembly->plugins) builder.plugin(std::move(plugin));
  // Shared with the setup hook so that a spawn failure inside the event loop can be seen here
  // after run() returns.
  auto spawn_failed = std::make_shared<bool>(false);
  builder.setup(make_setup_hook({
      .config = std::make_shared<const config::AppConfig>(materialised->config),
      .update_task = std::move(assembly->update_task),
      .spawn_thread = std::move(startup.spawn_thread),
      .spawn_failed = spawn_failed,
  }));

  // Build: every plug-in is initialised here.
  auto app = builder.build(shell_context(*materialised));
  if (!app) return report_start_failure(app.error(), errors);

  // The event loop; the setup hook runs once it is ready.
  auto exit_code = app->run();
  if (!exit_code) {
    if (*spawn_failed) return fatal("failed to spawn thread");
    return fatal("Failed to setup app: error encountered during setup hook: " +
                 exit_code.error().message);
  }
  return *exit_code;
}

}  // namespace morvane::app
