// The cost of handing work to the main thread: what a page command's reply or a
// window operation from the run time pays per hop, on the headless loop and on
// GTK's (GLib) loop. The GTK cases need a display (scripts/with-display.sh).
#include <atomic>
#include <cstdlib>
#include <memory>
#include <optional>
#include <thread>

#include <benchmark/benchmark.h>

#include "shell/app.h"
#include "shell/gtk/gtk_backend.h"
#include "shell/headless/headless.h"
#include "shell/task_queue.h"

namespace {

using namespace morvane;
using namespace morvane::shell;

// Runs an application's loop on a thread of its own, which becomes its main thread.
class LoopThread {
 public:
  explicit LoopThread(bool gtk) {
    std::promise<std::optional<AppHandle>> started;
    auto handle = started.get_future();
    thread_ = std::thread([gtk, &started] {
      std::shared_ptr<Backend> backend;
      if (gtk) {
        auto made = gtk::make_gtk_backend();
        if (made) backend = *made;
      } else {
        auto headless = std::make_shared<headless::HeadlessBackend>();
        headless->set_idle_timeout(std::chrono::hours(1));
        backend = headless;
      }
      if (!backend) {
        started.set_value(std::nullopt);
        return;
      }
      auto app = Builder(backend).build(Context{.identifier = "com.morvane.bench"});
      if (!app) {
        started.set_value(std::nullopt);
        return;
      }
      started.set_value(app->handle());
      (void)app->run();
    });
    handle_ = handle.get();
  }
  ~LoopThread() {
    if (handle_) handle_->exit(0);
    thread_.join();
  }
  const std::optional<AppHandle>& handle() const { return handle_; }

 private:
  std::thread thread_;
  std::optional<AppHandle> handle_;
};

// Starts the loop thread, or marks the benchmark skipped and returns false.
bool start_or_skip(benchmark::State& state, bool gtk, std::optional<LoopThread>& loop) {
  if (gtk && !std::getenv("DISPLAY")) {
    state.SkipWithError("no display");
    return false;
  }
  loop.emplace(gtk);
  if (!loop->handle()) {
    state.SkipWithError("the loop did not start");
    return false;
  }
  return true;
}

void round_trip(benchmark::State& state, bool gtk) {
  std::optional<LoopThread> loop;
  if (!start_or_skip(state, gtk, loop)) return;
  for (auto _ : state) {
    benchmark::DoNotOptimize(loop->handle()->run_on_main_thread([] { return 1; }).get());
  }
}

// One thread posts a burst, the main thread runs it: the queue's own cost per task.
void BM_PostBurst(benchmark::State& state, bool gtk) {
  std::optional<LoopThread> loop;
  if (!start_or_skip(state, gtk, loop)) return;
  const auto burst = state.range(0);
  for (auto _ : state) {
    std::atomic<std::int64_t> done{0};
    for (std::int64_t i = 0; i < burst; ++i) loop->handle()->post([&done] { ++done; });
    loop->handle()->run_on_main_thread([] {}).wait();
    benchmark::DoNotOptimize(done.load());
  }
  state.SetItemsProcessed(state.iterations() * burst);
}

void BM_TaskQueueSameThread(benchmark::State& state) {
  TaskQueue queue;
  std::int64_t done = 0;
  for (auto _ : state) {
    queue.post([&done] { ++done; });
    queue.run_one();
  }
  benchmark::DoNotOptimize(done);
}

}  // namespace

BENCHMARK(BM_TaskQueueSameThread);
BENCHMARK_CAPTURE(round_trip, headless, false)->UseRealTime();
BENCHMARK_CAPTURE(round_trip, gtk, true)->UseRealTime();
BENCHMARK_CAPTURE(BM_PostBurst, headless, false)->Arg(1000)->UseRealTime();
BENCHMARK_CAPTURE(BM_PostBurst, gtk, true)->Arg(1000)->UseRealTime();

BENCHMARK_MAIN();
