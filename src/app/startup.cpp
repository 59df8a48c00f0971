#include "app/startup.h"

#include <pthread.h>

#include <cstring>
#include <exception>
#include <string>

#include "shell/backend.h"

namespace morvane::app {

namespace {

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
  if (!materialised.config.trusted_certificate_pem.empty()) {
    context.trusted_certificate_pem = materialised.config.trusted_certificate_pem;
    context.trusted_host = materialised.config.service_hostname();
  }
  return context;
}

}  // namespace

std::vector<shell::Plugin> application_plugins() {
  std::vector<shell::Plugin> plugins;
  // 1. "opener", link-click interception on: registered here once it exists.
  // 2. "dialog": registered here once it exists.
  // 3. "updater", defaults: registered here once it exists.
  // 4. "window-state", ".window-state.json", flags 55: registered here once it exists.
  return plugins;
}

UpdateTask application_update_task() {
  // The background update task is started from here once it exists.
  return {};
}

Result<void> run_on_thread_with_stack(std::size_t stack_bytes, std::function<void()> work) {
  pthread_attr_t attr;
  if (int e = pthread_attr_init(&attr); e != 0) return fail(std::strerror(e));
  int e = pthread_attr_setstacksize(&attr, stack_bytes);
  pthread_t thread{};
  if (e == 0) e = pthread_create(&thread, &attr, run_work, &work);
  pthread_attr_destroy(&attr);
  if (e != 0) return fail(std::strerror(e));
  pthread_join(thread, nullptr);
  return {};
}

int run_application(Startup startup, std::ostream& errors) {
  auto fatal = [&errors](const std::string& message) {
    errors << message << std::endl;
    return kFatalExitStatus;
  };

  // 1-6: the builder, the plug-ins in their order, the setup hook.
  shell::Builder builder(startup.backend);
  for (auto& plugin : startup.plugins()) builder.plugin(std::move(plugin));
  auto config = std::make_shared<config::AppConfig>();
  auto spawn_failed = std::make_shared<bool>(false);
  builder.setup(make_setup_hook({.config = config,
                                 .update_task = std::move(startup.update_task),
                                 .spawn_thread = std::move(startup.spawn_thread),
                                 .spawn_failed = spawn_failed}));

  // 7: materialise on a thread with a large stack, and wait for it.
  Result<config::Materialised> materialised = fail("materialising did not finish");
  auto started = run_on_thread_with_stack(startup.config_thread_stack, [&] {
    try {
      materialised = config::materialise(startup.constants, {}, startup.load_icon);
    } catch (const std::exception& e) {
      materialised = fail(e.what());
    }
  });
  if (!started) return fatal("unable to create thread with 8MiB stack");
  if (!materialised) {
    return fatal("materialising the embedded configuration failed: " +
                 materialised.error().message);
  }
  *config = materialised->config;

  // 8: build; every plug-in is initialised here.
  auto app = builder.build(shell_context(*materialised));
  if (!app) return fatal("Morvane failed to start: " + app.error().message);

  // 9-10: the event loop; the setup hook runs once it is ready.
  auto exit_code = app->run();
  if (!exit_code) {
    if (*spawn_failed) return fatal("failed to spawn thread");
    return fatal("Failed to setup app: error encountered during setup hook: " +
                 exit_code.error().message);
  }
  return *exit_code;
}

}  // namespace morvane::app
