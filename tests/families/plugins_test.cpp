// The dialog and opener plug-ins over the headless platform with scripted dialogs.
#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <thread>

#include <unistd.h>

#include "bridge/families/dialog.h"
#include "bridge/families/message.h"
#include "bridge/families/opener.h"
#include "shell/app.h"
#include "shell/headless/dialogs_headless.h"
#include "shell/headless/headless.h"

namespace morvane::families {
namespace {

using nlohmann::json;
using shell::headless::HeadlessBackend;
using shell::headless::ScriptedDialogs;
namespace fs = std::filesystem;

// What a command answered: {"ok": value} or {"error": value}; "unrecognised" when the
// plug-in did not take the command.
class Harness {
 public:
  // With `with_dialogs` false the scripted dialogs are never handed to the backend, so the
  // plug-ins run with no platform dialogs at all.
  explicit Harness(bool with_dialogs = true) {
    if (with_dialogs) backend_->set_dialogs(dialogs_);
  }

  // Runs `body` on the main thread of an application with `plugins` and a "main" window.
  void run(std::vector<shell::Plugin> plugins, std::function<void(shell::AppHandle&)> body) {
    // Plug-ins go to the builder in the order given. A refused build fails the test and leaves
    // `run` at once through the assertion.
    shell::Builder builder(backend_);
    for (auto& plugin : plugins) builder.plugin(std::move(plugin));
    auto app = builder.build({.identifier = "com.example.families", .product_name = "Morvane"});
    ASSERT_TRUE(app) << app.error().message;
    // The handle is taken before `run` so the queued step can capture it by reference. The step
    // only runs inside `run`, while `app` and `handle` are still alive.
    auto handle = app->handle();
    // The step runs on the main thread once the loop starts, so the window is created where window
    // work belongs. The `exit(0)` after `body` is what makes `run` return; the `timed_out` check
    // afterwards catches a body that never let the loop finish.
    backend_->then([&] {
      shell::WindowDescription main;
      main.label = "main";
      main.url = "https://service.test/desk";
      // A failed assertion returns from this step before `body` and `exit` run, so the loop then
      // gets no exit from here.
      ASSERT_TRUE(handle.create_window(main));
      body(handle);
      handle.exit(0);
    });
    ASSERT_TRUE(app->run());
    ASSERT_FALSE(backend_->timed_out());
  }

  // Calls a plug-in command from the main window's page and waits for the answer.
  json call(shell::AppHandle& handle, const std::string& plugin, const std::string& command,
            std::variant<json, shell::Bytes> body, shell::CommandScope scope = {}) {
    // An invalid future means the plug-in did not take the command. "no answer" means the backend
    // gave up waiting before the reply task ran on the loop.
    auto answer = start(handle, plugin, command, std::move(body), std::move(scope));
    if (!answer.valid()) return "unrecognised";
    if (!backend_->wait_for(answer)) return "no answer";
    return answer.get();
  }

  std::future<json> start(shell::AppHandle& handle, const std::string& plugin,
                          const std::string& command, std::variant<json, shell::Bytes> body,
                          shell::CommandScope scope = {}) {
    // Used without a null check: the named plug-in must be among those passed to `run`.
    const auto* found = shell::find_plugin(handle, plugin);
    // The promise sits in a shared_ptr because `respond` captures it by value into a callback
    // whose lifetime the plug-in controls.
    auto promise = std::make_shared<std::promise<json>>();
    auto future = promise->get_future();
    // Both labels are "main", the window `run` created. The tests expect dialogs opened by a
    // command to take that window as their parent.
    shell::CommandRequest request{command, std::move(body), {}, "main", "main", std::move(scope)};
    // Replies reach the main thread as tasks, as the bridge's do, which wakes the loop.
    auto respond = [promise, handle](shell::Reply reply) {
      // Any reply that is neither JSON nor an error, such as a bytes reply, is reduced to the
      // string "bytes".
      json answer = "bytes";
      if (auto* ok = std::get_if<shell::ReplyJson>(&reply)) {
        // The JSON reply arrives as text and is parsed here, so a command answering `null`
        // compares equal to ok(nullptr).
        answer = json{{"ok", json::parse(ok->json)}};
      } else if (auto* error = std::get_if<shell::ReplyError>(&reply)) {
        answer = json{{"error", error->value}};
      }
      // `answer` is copied into the task. The future becomes ready only when the loop runs that
      // task, even if the plug-in replied inline.
      handle.post([promise, answer] { promise->set_value(answer); });
    };
    // A plug-in that does not know the command returns false. The empty future returned then tells
    // `call` to answer "unrecognised".
    const bool taken = found->commands(handle, std::move(request), respond);
    if (!taken) return {};
    return future;
  }

  // Shared with the builder, so tests can script the backend and read what it recorded, such as
  // opened URLs and spawned programs.
  std::shared_ptr<HeadlessBackend> backend_ = std::make_shared<HeadlessBackend>();
  std::shared_ptr<ScriptedDialogs> dialogs_ = std::make_shared<ScriptedDialogs>();
};

// Build the same shapes `respond` produces, so `call` results compare directly.
json ok(json value) {
  return {{"ok", std::move(value)}};
}
json error(std::string text) {
  return {{"error", std::move(text)}};
}

TEST(DialogPlugin, MessageCommand) {
  Harness h;
  h.run({make_dialog_plugin()}, [&](shell::AppHandle& handle) {
    // Queued answers are used in order. Index 1 picks the second custom button, so the first call
    // answers "Drop" rather than "Keep".
    h.dialogs_->queue_message_answer(1);
    EXPECT_EQ(h.call(handle, "dialog", "message",
                     json{{"message", "Save?"},
                          {"title", "Editor"},
                          {"kind", "WaRnInG"},
                          {"buttons", {{"OkCancelCustom", {"Keep", "Drop"}}}}}),
              ok("Drop"));
    h.dialogs_->queue_message_answer(std::nullopt);  // Esc
    // A dismissed dialog, with no button chosen, is reported as "Cancel".
    EXPECT_EQ(h.call(handle, "dialog", "message", json{{"message", "Hi"}, {"kind", "notice"}}),
              ok("Cancel"));

    // The kind is matched without regard to case ("WaRnInG" became Warning), and "notice" falls
    // back to Info. With no title the product name "Morvane" is used, and with no buttons a single
    // Ok is shown.
    const auto shown = h.dialogs_->messages();
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0].spec.title, "Editor");
    EXPECT_EQ(shown[0].spec.kind, shell::MessageKind::Warning);
    EXPECT_EQ(shown[0].spec.buttons,
              (std::vector<shell::MessageButton>{std::string("Keep"), std::string("Drop")}));
    EXPECT_EQ(shown[0].parent, "main");  // the calling window owns the dialog
    EXPECT_EQ(shown[1].spec.title, "Morvane");
    EXPECT_EQ(shown[1].spec.kind, shell::MessageKind::Info);
    EXPECT_EQ(shown[1].spec.buttons, std::vector<shell::MessageButton>{shell::StandardButton::Ok});

    // Argument errors come back as error replies without showing anything; the count check at the
    // end confirms this. A bytes payload is refused for a command that takes named keys.
    EXPECT_EQ(h.call(handle, "dialog", "message", json::object()),
              error("command message missing required key message"));
    EXPECT_EQ(h.call(handle, "dialog", "message", json{{"message", 5}}),
              error("invalid args `message` for command `message`: expected a string"));
    EXPECT_EQ(h.call(handle, "dialog", "message", json{{"message", "x"}, {"kind", 1}}),
              error("invalid args `kind` for command `message`: expected a string"));
    // Only the error text is compared. `value("error", "")` yields an empty string if the answer
    // had no error key.
    EXPECT_EQ(h.call(handle, "dialog", "message", json{{"message", "x"}, {"buttons", "Maybe"}})
                  .value("error", ""),
              "invalid args `buttons` for command `message`: unknown variant `Maybe`, expected "
              "one of `Ok`, `OkCancel`, `YesNo`, `YesNoCancel`, `OkCustom`, `OkCancelCustom`, "
              "`YesNoCancelCustom`");
    EXPECT_EQ(h.call(handle, "dialog", "message", shell::Bytes{1, 2}),
              error("command message expected a value for key message but the IPC call used a "
                    "bytes payload"));
    // A command the plug-in lacks is not taken at all, so this is "unrecognised" rather than an
    // error reply.
    EXPECT_EQ(h.call(handle, "dialog", "ask", json::object()), "unrecognised");
    EXPECT_EQ(h.dialogs_->messages().size(), 2u) << "no dialog for a malformed call";
  });
}

TEST(DialogPlugin, FileDialogsGrantWhatWasChosen) {
  Harness h;
  // The scope is shared with the plug-in, which adds each chosen path to it. A path is allowed
  // only after it was picked.
  auto access = std::make_shared<FsScope>();
  h.run({make_dialog_plugin(access)}, [&](shell::AppHandle& handle) {
    // Two folders are chosen with directory, multiple and recursive set. The answer is an array of
    // both, and the recursive grant lets a file deep inside /data/a through.
    h.dialogs_->queue_file_answer(std::vector<fs::path>{"/data/a", "/data/b"});
    EXPECT_EQ(h.call(handle, "dialog", "open",
                     json{{"options",
                           {{"directory", true},
                            {"multiple", true},
                            {"recursive", true},
                            {"filters", {{{"name", "Images"}, {"extensions", {"png"}}}}}}}}),
              ok(json::array({"/data/a", "/data/b"})));
    EXPECT_TRUE(access->is_allowed("/data/a/deep/file"));
    EXPECT_TRUE(access->is_allowed("/data/b"));

    // A single pick without `multiple` comes back as a plain string. Only that file is granted,
    // not its siblings.
    h.dialogs_->queue_file_answer(std::vector<fs::path>{"/docs/one.txt"});
    EXPECT_EQ(h.call(handle, "dialog", "open", json{{"options", json::object()}}),
              ok("/docs/one.txt"));
    EXPECT_TRUE(access->is_allowed("/docs/one.txt"));
    EXPECT_FALSE(access->is_allowed("/docs/two.txt"));

    h.dialogs_->queue_file_answer(std::vector<fs::path>{"/docs/new.csv"});
    EXPECT_EQ(h.call(handle, "dialog", "save", json{{"options", {{"title", "Export"}}}}),
              ok("/docs/new.csv"));

    // A cancelled dialog answers null even when `multiple` was asked for.
    h.dialogs_->queue_file_answer(std::nullopt);
    EXPECT_EQ(h.call(handle, "dialog", "open", json{{"options", {{"multiple", true}}}}),
              ok(nullptr));

    const auto shown = h.dialogs_->file_dialogs();
    ASSERT_EQ(shown.size(), 4u);
    // Directory mode gives OpenFolders and drops the filters given with it. The second call, an
    // open with no filters, still gets one filter matching "*.*".
    EXPECT_EQ(shown[0].spec.kind, shell::FileDialogKind::OpenFolders);
    EXPECT_TRUE(shown[0].spec.filters.empty());
    EXPECT_EQ(shown[1].spec.filters[0].patterns, std::vector<std::string>{"*.*"});
    EXPECT_EQ(shown[2].spec.kind, shell::FileDialogKind::Save);
    EXPECT_EQ(shown[2].spec.title, "Export");
    EXPECT_EQ(shown[2].parent, "main");

    EXPECT_EQ(h.call(handle, "dialog", "open", json::object()),
              error("command open missing required key options"));
    // An unknown enum value inside `options` is reported against `options`, with the inner key
    // `pickerMode` named in the text.
    EXPECT_EQ(h.call(handle, "dialog", "open", json{{"options", {{"pickerMode", "music"}}}}),
              error("invalid args `options` for command `open`: unknown variant `music` for "
                    "`pickerMode`, expected one of `document`, `media`, `image`, `video`"));
  });
}

TEST(DialogPlugin, WithoutPlatformDialogsNothingIsShown) {
  Harness h(false);
  h.run({make_dialog_plugin()}, [&](shell::AppHandle& handle) {
    // With no platform dialogs a message answers "Cancel" and a save answers null, just as a
    // dismissed dialog would.
    EXPECT_EQ(h.call(handle, "dialog", "message", json{{"message", "Hi"}}), ok("Cancel"));
    EXPECT_EQ(h.call(handle, "dialog", "save", json{{"options", json::object()}}), ok(nullptr));
  });
}

TEST(NativeMessage, WaitsOnAnotherThreadWhileTheLoopRuns) {
  Harness h;
  h.run({}, [&](shell::AppHandle& handle) {
    MessageRequest prompt("Proceed?");
    prompt.set_buttons(MessageButtons::ok_cancel_custom("Go", "Stay"));
    // The dialog stays open until answered; the waiting thread blocks, the loop does not.
    auto first = std::async(std::launch::async, [&] { return ask_yes_no(handle, prompt); });
    while (h.dialogs_->open_messages() == 0) h.backend_->run_until_idle();
    // Index 0 picks the first custom button, "Go", and ask_yes_no reports that as true.
    EXPECT_TRUE(h.dialogs_->answer_message(0));
    EXPECT_TRUE(first.get());

    // Queued before the call, index 1 picks "Stay". The loop is then pumped here until the
    // worker's future is ready, because the dialog is shown through the main loop.
    h.dialogs_->queue_message_answer(1);
    auto second = std::async(std::launch::async, [&] { return show_and_wait(handle, prompt); });
    // Waiting 1 ms at a time while pumping the loop keeps both threads moving. Blocking on
    // `second.get()` here would stall the loop the dialog needs.
    while (second.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready) {
      h.backend_->run_until_idle();
    }
    EXPECT_EQ(second.get(), (MessageAnswer{"Stay", true}));

    // messages()[0] is the first prompt. Its request named no window, so it has no parent.
    EXPECT_FALSE(h.dialogs_->messages()[0].parent) << "no owner window";
    // On the main thread waiting would never end: it answers "Cancel" at once.
    EXPECT_EQ(show_and_wait(handle, prompt), (MessageAnswer{"Cancel", false}));
  });
}

class OpenerPlugin : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps concurrent test runs from sharing a folder.
    root_ = fs::temp_directory_path() / ("families-opener-" + std::to_string(::getpid()));
    fs::create_directories(root_ / "a");
    fs::create_directories(root_ / "b");
    // Three one-byte files, two under a and one under b, give the opener and reveal tests real
    // paths to check.
    for (const char* name : {"a/1.txt", "a/2.txt", "b/3.txt"}) std::ofstream(root_ / name) << "x";
  }
  void TearDown() override { fs::remove_all(root_); }
  fs::path root_;
};

TEST_F(OpenerPlugin, OpensWhatTheScopeAdmits) {
  Harness h;
  // The first list grants and the second denies. The deny entry for blocked.example overrides the
  // https grant, and mailto and tel URLs are admitted only with the program their grant names.
  const shell::CommandScope web{
      {json{{"url", "https://*"}}, json{{"url", "mailto:*"}, {"app", "mutt"}},
       json{{"url", "tel:*"}, {"app", "sh"}}},
      {json{{"url", "https://blocked.example/*"}}}};
  const shell::CommandScope files{{json{{"path", (root_ / "a" / "*").string()}}}, {}};
  h.run({make_opener_plugin(false)}, [&](shell::AppHandle& handle) {
    EXPECT_EQ(h.call(handle, "opener", "open_url", json{{"url", "https://x.example/"}}, web),
              ok(nullptr));
    // "inAppBrowser" is admitted by the plain https grant. The URL goes to the default handler
    // like a URL with no `with`, as the `opened` list below shows.
    EXPECT_EQ(h.call(handle, "opener", "open_url",
                     json{{"url", "https://y.example/"}, {"with", "inAppBrowser"}}, web),
              ok(nullptr));
    EXPECT_EQ(h.call(handle, "opener", "open_url",
                     json{{"url", "mailto:a@b.example"}, {"with", "mutt"}}, web),
              ok(nullptr));
    EXPECT_EQ(h.call(handle, "opener", "open_url", json{{"url", "tel:+1"}, {"with", "sh"}}, web),
              ok(nullptr));
    // A `with` program that no matching grant names is refused, even though the URL itself is
    // allowed.
    EXPECT_EQ(h.call(handle, "opener", "open_url",
                     json{{"url", "https://x.example/"}, {"with", "firefox"}}, web),
              error("Not allowed to open url https://x.example/ with firefox"));
    EXPECT_EQ(h.call(handle, "opener", "open_url", json{{"url", "https://blocked.example/p"}}, web),
              error("Not allowed to open url https://blocked.example/p"));
    // Without a scope argument the scope is empty.
    EXPECT_EQ(h.call(handle, "opener", "open_url", json{{"url", "https://x.example/"}}),
              error("Not allowed to open url https://x.example/"))
        << "no grant entries: nothing is admitted";

    const auto one = (root_ / "a" / "1.txt").string();
    EXPECT_EQ(h.call(handle, "opener", "open_path", json{{"path", one}}, files), ok(nullptr));
    EXPECT_EQ(
        h.call(handle, "opener", "open_path", json{{"path", (root_ / "b/3.txt").string()}}, files),
        error("Not allowed to open path " + (root_ / "b/3.txt").string()));
    EXPECT_EQ(h.call(handle, "opener", "open_url", json{{"with", "x"}}, web),
              error("command open_url missing required key url"));

    // URLs given with a program are spawned, not opened. `opened` holds only the two
    // default-handler URLs and the granted path; refused calls left no trace.
    EXPECT_EQ(h.backend_->opened(),
              (std::vector<std::string>{"https://x.example/", "https://y.example/", one}));
    const auto spawned = h.backend_->spawned();
    ASSERT_EQ(spawned.size(), 2u);
    EXPECT_EQ(spawned[0].program, "mutt") << "not in PATH: passed on as named";
    EXPECT_EQ(spawned[0].args, std::vector<std::string>{"mailto:a@b.example"});
    EXPECT_TRUE(spawned[1].program.is_absolute()) << "found in PATH: " << spawned[1].program;
    EXPECT_EQ(spawned[1].program.filename(), "sh");
    EXPECT_EQ(spawned[1].args, std::vector<std::string>{"tel:+1"});

    // From here a default-handler open fails, and its message comes back unchanged as the
    // command's error.
    h.backend_->fail_open("no handler");
    EXPECT_EQ(h.call(handle, "opener", "open_url", json{{"url", "https://x.example/"}}, web),
              error("no handler"));
  });
}

TEST_F(OpenerPlugin, RevealsItemsByFolder) {
  Harness h;
  h.run({make_opener_plugin(false)}, [&](shell::AppHandle& handle) {
    // An empty list succeeds without asking to show anything.
    EXPECT_EQ(h.call(handle, "opener", "reveal_item_in_dir", json{{"paths", json::array()}}),
              ok(nullptr));
    EXPECT_TRUE(h.dialogs_->shown_items().empty());

    // Items are grouped by parent folder in order of first appearance. 1.txt and 2.txt share a's
    // entry although 3.txt came between them.
    EXPECT_EQ(h.call(handle, "opener", "reveal_item_in_dir",
                     json{{"paths",
                           {(root_ / "a/1.txt").string(), (root_ / "b/3.txt").string(),
                            (root_ / "a/2.txt").string()}}}),
              ok(nullptr));
    const auto shown = h.dialogs_->shown_items();
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0].folder, root_ / "a");
    EXPECT_EQ(shown[0].items, (std::vector<fs::path>{root_ / "a/1.txt", root_ / "a/2.txt"}));
    EXPECT_EQ(shown[1].folder, root_ / "b");

    // One missing path fails the whole call.
    EXPECT_EQ(h.call(handle, "opener", "reveal_item_in_dir",
                     json{{"paths", {(root_ / "nope").string()}}}),
              error("path doesn't exist"));
    EXPECT_EQ(h.call(handle, "opener", "reveal_item_in_dir", json{{"paths", "x"}}),
              error("invalid args `paths` for command `reveal_item_in_dir`: expected an array"));
    // With showing items set to fail, the message given here becomes the command's error.
    h.dialogs_->fail_show_items("no file manager");
    EXPECT_EQ(h.call(handle, "opener", "reveal_item_in_dir",
                     json{{"paths", {(root_ / "a/1.txt").string()}}}),
              error("no file manager"));
  });
}

TEST(PluginAssembly, PageScriptsAndNames) {
  // The page script is only added when the argument is true. It routes through the
  // `plugin:opener|open_url` command name.
  EXPECT_TRUE(make_opener_plugin(false).page_script.empty());
  EXPECT_NE(make_opener_plugin(true).page_script.find("plugin:opener|open_url"), std::string::npos);
  EXPECT_EQ(make_opener_plugin(true).name, "opener");
  EXPECT_EQ(make_dialog_plugin().name, "dialog");
}

}  // namespace
}  // namespace morvane::families
