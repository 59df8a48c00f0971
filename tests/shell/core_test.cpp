// The application core (plug-ins, setup hook, task queue, exit) over the headless backend.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "shell/app.h"
#include "shell/headless/headless.h"

using namespace morvane;
using namespace morvane::shell;
using headless::HeadlessBackend;

namespace {

// The identifier is the folder name the per-user folder test expects to see joined to each root.
Context test_context() {
  return Context{.identifier = "com.example.test", .product_name = "Test"};
}

// Each hook appends "<stage> <name>" to `log`, which is captured by reference. `log` must
// therefore outlive any app built with the plug-in.
Plugin recording_plugin(const std::string& name, std::vector<std::string>& log,
                        std::string script = {}) {
  Plugin plugin;
  plugin.name = name;
  plugin.page_script = std::move(script);
  // init always succeeds here; tests that need a failure replace it or inject one through the
  // backend.
  plugin.init = [&log, name](AppHandle&) -> Result<void> {
    log.push_back("init " + name);
    return {};
  };
  plugin.window_ready = [&log, name](AppHandle&, Window& window) {
    log.push_back("ready " + name + " " + window.label());
  };
  plugin.on_exit = [&log, name](AppHandle&) { log.push_back("exit " + name); };
  return plugin;
}

WindowDescription window_named(const std::string& label) {
  WindowDescription description;
  description.label = label;
  description.title = "T";
  return description;
}

}  // namespace

TEST(ShellCore, PluginLifecycleRunsInRegistrationOrder) {
  auto backend = std::make_shared<HeadlessBackend>();
  std::vector<std::string> log;
  int setups = 0;
  auto app = Builder(backend)
                 .plugin(recording_plugin("b", log))
                 .plugin(recording_plugin("a", log))
                 .setup([&](App& running) -> Result<void> {
                   ++setups;
                   log.push_back("setup");
                   auto window = running.handle().create_window(window_named("main"));
                   if (!window) return std::unexpected(window.error());
                   return {};
                 })
                 .build(test_context());
  ASSERT_TRUE(app) << app.error().message;
  // Plug-in init runs during build, in registration order; setup has not run yet.
  EXPECT_EQ(log, (std::vector<std::string>{"init b", "init a"}));

  // Closing the only window ends the loop with code 0.
  backend->then([&] { ASSERT_TRUE(backend->window("main")->close()); });
  auto code = app->run();
  ASSERT_TRUE(code) << code.error().message;
  EXPECT_EQ(*code, 0);  // the last window closed
  EXPECT_EQ(setups, 1);
  // window_ready runs for each plug-in, in registration order, after setup created the window.
  // on_exit follows in the same order when the loop ends.
  EXPECT_EQ(log, (std::vector<std::string>{"init b", "init a", "setup", "ready b main",
                                           "ready a main", "exit b", "exit a"}));
  // An app runs only once; the second run returns an error.
  EXPECT_FALSE(app->run()) << "a second run is refused";
}

TEST(ShellCore, FirstFailingPluginInitIsTheBuildError) {
  // The same failure is checked twice: once as an error returned from init, and once as a failure
  // the backend injects by plug-in name.
  for (bool injected : {false, true}) {
    auto backend = std::make_shared<HeadlessBackend>();
    std::vector<std::string> log;
    Builder builder(backend);
    builder.plugin(recording_plugin("first", log));
    auto failing = recording_plugin("second", log);
    if (injected) {
      backend->fail_plugin_init("second", "disk on fire");
    } else {
      failing.init = [](AppHandle&) -> Result<void> { return fail("disk on fire"); };
    }
    builder.plugin(failing).plugin(recording_plugin("third", log));
    auto app = builder.build(test_context());
    ASSERT_FALSE(app);
    // The build error names the failing plug-in and keeps its message. "third" never initialises.
    EXPECT_NE(app.error().message.find("second"), std::string::npos) << app.error().message;
    EXPECT_NE(app.error().message.find("disk on fire"), std::string::npos);
    EXPECT_EQ(log, std::vector<std::string>{"init first"}) << "nothing after the failure starts";
  }
}

TEST(ShellCore, BuildRefusesPlatformFailureAndDuplicatePlugins) {
  auto backend = std::make_shared<HeadlessBackend>();
  // A backend that fails to prepare makes build return its message unchanged.
  backend->fail_prepare("no display");
  auto app = Builder(backend).build(test_context());
  ASSERT_FALSE(app);
  EXPECT_EQ(app.error().message, "no display");

  std::vector<std::string> log;
  // Two plug-ins with one name are refused before either init runs, so the log stays empty.
  auto twice = Builder(std::make_shared<HeadlessBackend>())
                   .plugin(recording_plugin("dialog", log))
                   .plugin(recording_plugin("dialog", log))
                   .build(test_context());
  EXPECT_FALSE(twice);
  EXPECT_TRUE(log.empty());
}

TEST(ShellCore, SetupErrorStopsTheLoopAndComesBack) {
  auto backend = std::make_shared<HeadlessBackend>();
  std::vector<std::string> log;
  bool step_ran = false;
  auto app = Builder(backend)
                 .plugin(recording_plugin("p", log))
                 .setup([&](App& running) -> Result<void> {
                   (void)running.handle().create_window(window_named("main"));
                   // The window was created, so window_ready ran, but the setup error becomes the
                   // result of `run`.
                   return fail("no page");
                 })
                 .build(test_context());
  ASSERT_TRUE(app);
  // This step is queued for the loop, which must never reach it.
  backend->then([&] { step_ran = true; });
  auto result = app->run();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, "no page");
  EXPECT_FALSE(step_ran) << "the loop stopped right after the hook";
  EXPECT_EQ(log, (std::vector<std::string>{"init p", "ready p main"})) << "no exit work";
  // Windows made by setup are gone once `run` has returned.
  EXPECT_EQ(backend->window("main"), nullptr) << "windows are destroyed on return";
}

TEST(ShellCore, CrossThreadWorkRunsOnTheMainThreadInOrder) {
  auto backend = std::make_shared<HeadlessBackend>();
  auto app = Builder(backend).build(test_context());
  ASSERT_TRUE(app);
  auto handle = app->handle();
  std::thread::id main_id;
  std::vector<int> order;
  std::thread worker;

  backend->then([&] {
    main_id = std::this_thread::get_id();
    ASSERT_TRUE(handle.on_main_thread());
    EXPECT_EQ(handle.run_on_main_thread([] { return 5; }).get(), 5) << "inline on the main thread";
    // The worker copies the handle and posts 50 tasks; their order is checked after `run` returns.
    worker = std::thread([handle, &order, main_id] {
      EXPECT_FALSE(handle.on_main_thread());
      for (int i = 0; i < 50; ++i) handle.post([&order, i] { order.push_back(i); });
      auto where = handle.run_on_main_thread([] { return std::this_thread::get_id(); });
      EXPECT_EQ(where.get(), main_id);
      // Window look-ups belong to the main thread.
      EXPECT_EQ(handle.get_window("main"), nullptr);
      // exit called from a worker sets the code `run` returns, 7 here.
      handle.exit(7);
    });
  });
  auto code = app->run();
  // The worker is joined only after `run`, since it is the worker's exit call that ends the loop.
  worker.join();
  ASSERT_TRUE(code);
  EXPECT_EQ(*code, 7);
  ASSERT_EQ(order.size(), 50u);
  for (int i = 0; i < 50; ++i) EXPECT_EQ(order[static_cast<std::size_t>(i)], i);
  EXPECT_FALSE(backend->timed_out());
}

TEST(ShellCore, TasksAfterTheLoopEndedAreDroppedNotHung) {
  auto backend = std::make_shared<HeadlessBackend>();
  auto app = Builder(backend).build(test_context());
  ASSERT_TRUE(app);
  auto handle = app->handle();
  backend->then([&] { handle.exit(3); });
  EXPECT_EQ(app->run().value_or(-1), 3);

  // After the loop ended, a task sent from another thread is dropped. Its future still becomes
  // ready within the wait and holds a std::future_error instead of hanging.
  std::thread late([handle] {
    auto future = handle.run_on_main_thread([] { return 1; });
    EXPECT_EQ(future.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_THROW(future.get(), std::future_error);
    handle.cleanup_before_exit();  // returns although no loop runs
  });
  late.join();
}

TEST(ShellCore, WindowRegistryAndCreationFailures) {
  auto backend = std::make_shared<HeadlessBackend>();
  auto app = Builder(backend).build(test_context());
  ASSERT_TRUE(app);
  auto handle = app->handle();
  std::vector<std::string> events;
  backend->then([&] {
    auto main = handle.create_window(window_named("main"));
    ASSERT_TRUE(main);
    auto second = handle.create_window(window_named("second"));
    ASSERT_TRUE(second);
    EXPECT_FALSE(handle.create_window(window_named("main"))) << "labels are unique";
    EXPECT_FALSE(handle.create_window(window_named(""))) << "a label is required";
    // The failure applies to creations made while it is set; nullopt clears it before the registry
    // checks.
    backend->fail_window_creation("no web view");
    auto failed = handle.create_window(window_named("third"));
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message, "no web view");
    backend->fail_window_creation(std::nullopt);

    EXPECT_EQ(handle.get_window("main"), *main);
    EXPECT_EQ(handle.windows().size(), 2u);
    (*second)->on_event([&](const WindowEvent& event) {
      if (event.kind == WindowEventKind::CloseRequested) events.push_back("close requested");
      if (event.kind == WindowEventKind::Destroyed) {
        events.push_back("destroyed");
        EXPECT_EQ(handle.get_window("second"), nullptr) << "gone from the registry first";
      }
    });
    // Closing reports CloseRequested, then Destroyed. By the time Destroyed arrives the window is
    // already gone from the registry, and the count drops to one at once.
    ASSERT_TRUE((*second)->close());
    EXPECT_EQ(handle.windows().size(), 1u);
  });
  backend->then([&] {
    // One window left: the loop goes on until it closes too.
    ASSERT_NE(handle.get_window("main"), nullptr);
    handle.get_window("main")->close();
  });
  // The last window closing gives exit code 0.
  EXPECT_EQ(app->run().value_or(-1), 0);
  EXPECT_EQ(events, (std::vector<std::string>{"close requested", "destroyed"}));
}

TEST(ShellCore, CleanupBeforeExitHidesEveryWindowAndWaits) {
  auto backend = std::make_shared<HeadlessBackend>();
  auto app = Builder(backend).build(test_context());
  ASSERT_TRUE(app);
  auto handle = app->handle();
  std::thread updater;
  backend->then([&] {
    ASSERT_TRUE(handle.create_window(window_named("main")));
    ASSERT_TRUE(handle.create_window(window_named("other")));
    // cleanup_before_exit is called off the main thread. Visibility is then read on the main
    // thread, because window state belongs to it.
    updater = std::thread([&, handle] {
      handle.cleanup_before_exit();
      // Already applied when the call returns.
      auto hidden = handle.run_on_main_thread([&] {
        return !*backend->window("main")->is_visible() && !*backend->window("other")->is_visible();
      });
      EXPECT_TRUE(hidden.get());
      handle.exit(0);
    });
  });
  EXPECT_EQ(app->run().value_or(-1), 0);
  updater.join();
}

TEST(ShellCore, PerUserFoldersJoinTheIdentifier) {
  auto backend = std::make_shared<HeadlessBackend>();
  auto app = Builder(backend).build(test_context());
  ASSERT_TRUE(app);
  auto handle = app->handle();
  EXPECT_FALSE(handle.app_config_dir()) << "an unresolvable folder is an error";
  // Each root is joined with the context identifier.
  backend->set_config_root("/home/u/.config");
  backend->set_data_root("/home/u/.local/share");
  EXPECT_EQ(handle.app_config_dir().value(), "/home/u/.config/com.example.test");
  EXPECT_EQ(handle.app_local_data_dir().value(), "/home/u/.local/share/com.example.test");

  // The headless backend records opens and spawns. The failed open below is not added to `opened`.
  ASSERT_TRUE(handle.open_with_default_handler("mailto:a@b.c"));
  ASSERT_TRUE(handle.spawn_detached("/tmp/setup.exe", {"/P", "/R"}));
  backend->fail_open("no handler");
  EXPECT_EQ(handle.open_with_default_handler("tel:1").error().message, "no handler");
  EXPECT_EQ(backend->opened(), std::vector<std::string>{"mailto:a@b.c"});
  ASSERT_EQ(backend->spawned().size(), 1u);
  EXPECT_EQ(backend->spawned()[0].args, (std::vector<std::string>{"/P", "/R"}));
}

TEST(ShellCore, FindPluginByName) {
  auto backend = std::make_shared<HeadlessBackend>();
  std::vector<std::string> log;
  auto app = Builder(backend).plugin(recording_plugin("opener", log)).build(test_context());
  ASSERT_TRUE(app);
  auto handle = app->handle();
  ASSERT_NE(find_plugin(handle, "opener"), nullptr);
  EXPECT_EQ(find_plugin(handle, "opener")->name, "opener");
  // Lookup is by exact, case-sensitive name.
  EXPECT_EQ(find_plugin(handle, "Opener"), nullptr);
}
