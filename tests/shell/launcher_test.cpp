// Real GIO launching: a recording handler registered in a private XDG environment
// stands in for the browser, the mail program and the file manager.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include <unistd.h>

#include "shell/gtk/dialogs_gtk.h"
#include "shell/gtk/launcher.h"

#include "read_file.h"

using morvane::shell::gtk::launch_default_handler;
using morvane::shell::gtk::spawn_program;

namespace {

struct XdgHome {
  std::filesystem::path root, record;

  XdgHome() {
    root = std::filesystem::temp_directory_path() /
           ("morvane-launcher-test-" + std::to_string(::getpid()));
    std::filesystem::remove_all(root);
    std::filesystem::create_directories(root / "data" / "applications");
    std::filesystem::create_directories(root / "config");
    record = root / "record.txt";
    // The handler appends each argument it gets as one line.
    const auto script = root / "record.sh";
    std::ofstream(script) << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << record.string() << "'\n";
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    std::ofstream(root / "data" / "applications" / "morvane-recorder.desktop")
        << "[Desktop Entry]\nType=Application\nName=Recorder\n"
        << "Exec=" << script.string() << " %u\n"
        << "MimeType=x-scheme-handler/morvanetest;x-scheme-handler/mailto;inode/directory;\n";
    std::ofstream(root / "config" / "mimeapps.list")
        << "[Default Applications]\n"
        << "x-scheme-handler/morvanetest=morvane-recorder.desktop\n"
        << "x-scheme-handler/mailto=morvane-recorder.desktop\n"
        << "inode/directory=morvane-recorder.desktop\n";
    ::setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
    ::setenv("XDG_DATA_DIRS", (root / "none").c_str(), 1);  // no system handlers
  }
  ~XdgHome() {
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
  }

  // Lines the handler wrote, once `count` have arrived (it runs on its own).
  std::vector<std::string> lines(std::size_t count) const {
    std::vector<std::string> result;
    for (int i = 0; i < 250; ++i) {
      result.clear();
      const std::string text = morvane::test::read_file(record);
      for (std::size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos;
           start = end + 1)
        result.push_back(text.substr(start, end - start));
      if (result.size() >= count) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return result;
  }
};

// One environment per process (GIO reads it once); a fresh record for each test.
XdgHome& home() {
  static XdgHome instance;
  std::filesystem::remove(instance.record);
  return instance;
}

// A stand-in file manager on the session bus that records ShowFolders calls.
class FakeFileManager {
 public:
  FakeFileManager() {
    thread_ = std::thread([this] { serve(); });
    std::unique_lock lock(mutex_);
    ready_.wait_for(lock, std::chrono::seconds(5), [this] { return state_ != 0; });
  }
  ~FakeFileManager() {
    if (loop_) g_main_loop_quit(loop_);
    thread_.join();
  }
  bool owned() {
    std::lock_guard lock(mutex_);
    return state_ == 1;
  }
  std::vector<std::string> shown() {
    std::lock_guard lock(mutex_);
    return shown_;
  }

 private:
  void serve() {
    GMainContext* context = g_main_context_new();
    g_main_context_push_thread_default(context);
    loop_ = g_main_loop_new(context, FALSE);
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!bus) {
      g_clear_error(&error);
      finish_setup(2);
    } else {
      GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(
          "<node><interface name='org.freedesktop.FileManager1'>"
          "<method name='ShowFolders'><arg type='as' direction='in'/>"
          "<arg type='s' direction='in'/></method>"
          "<method name='ShowItems'><arg type='as' direction='in'/>"
          "<arg type='s' direction='in'/></method></interface></node>",
          nullptr);
      static const GDBusInterfaceVTable vtable = {
          +[](GDBusConnection*, const char*, const char*, const char*, const char* method,
              GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self) {
            GVariantIter* uris = nullptr;
            const char* startup = nullptr;
            g_variant_get(parameters, "(as&s)", &uris, &startup);
            const char* uri = nullptr;
            auto* manager = static_cast<FakeFileManager*>(self);
            while (g_variant_iter_loop(uris, "&s", &uri)) {
              std::lock_guard lock(manager->mutex_);
              manager->shown_.push_back(std::string(method) + " " + uri);
            }
            g_variant_iter_free(uris);
            g_dbus_method_invocation_return_value(invocation, nullptr);
          },
          nullptr,
          nullptr,
          {}};
      g_dbus_connection_register_object(bus, "/org/freedesktop/FileManager1", node->interfaces[0],
                                        &vtable, this, nullptr, nullptr);
      GVariant* reply = g_dbus_connection_call_sync(
          bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
          "RequestName", g_variant_new("(su)", "org.freedesktop.FileManager1", 4u),
          G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, &error);
      guint32 result = 0;
      if (reply) {
        g_variant_get(reply, "(u)", &result);
        g_variant_unref(reply);
      }
      g_clear_error(&error);
      finish_setup(result == 1 ? 1 : 2);  // 1: primary owner
      if (result == 1) g_main_loop_run(loop_);
      g_dbus_node_info_unref(node);
      g_object_unref(bus);
    }
    g_main_context_pop_thread_default(context);
    g_main_loop_unref(loop_);
    loop_ = nullptr;
    g_main_context_unref(context);
  }
  void finish_setup(int state) {
    std::lock_guard lock(mutex_);
    state_ = state;
    ready_.notify_all();
  }

  std::thread thread_;
  GMainLoop* loop_ = nullptr;
  std::mutex mutex_;
  std::condition_variable ready_;
  int state_ = 0;
  std::vector<std::string> shown_;
};

std::string file_uri(const std::filesystem::path& path) {
  gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
  std::string result = uri;
  g_free(uri);
  return result;
}

}  // namespace

TEST(Launcher, UrlsAndPathsGoToTheirDefaultHandler) {
  auto& xdg = home();
  ASSERT_TRUE(launch_default_handler("morvanetest:hello world"));
  ASSERT_TRUE(launch_default_handler("mailto:someone@example.com?subject=Hi"));
  // Without a file manager on the bus a folder goes to the default handler too.
  auto folder = xdg.root / "a folder";
  std::filesystem::create_directories(folder);
  const bool bus = std::getenv("DBUS_SESSION_BUS_ADDRESS") != nullptr;
  if (!bus) {
    ASSERT_TRUE(launch_default_handler(folder));
  }
  auto lines = xdg.lines(bus ? 2 : 3);
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[0], "morvanetest:hello world");
  EXPECT_EQ(lines[1], "mailto:someone@example.com?subject=Hi");
  if (!bus) {
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[2], folder.string()) << "GIO hands a local file:// URI over as a path";
  }

  auto unknown = launch_default_handler("morvane-nothing-handles-this:x");
  ASSERT_FALSE(unknown);
  EXPECT_FALSE(unknown.error().message.empty());
  EXPECT_FALSE(launch_default_handler(""));
}

// One fake per process: the session bus connection, and the name it owns, are shared.
TEST(Launcher, FoldersAndItemsAreShownByTheFileManager) {
  auto& xdg = home();
  if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "no session bus";
  FakeFileManager manager;
  ASSERT_TRUE(manager.owned());
  auto folder = xdg.root / "shown";
  std::filesystem::create_directories(folder);
  std::filesystem::create_directory_symlink(folder, xdg.root / "link");

  ASSERT_TRUE(launch_default_handler(folder));
  EXPECT_EQ(manager.shown(), std::vector<std::string>{"ShowFolders " + file_uri(folder)});
  // A link to a folder is not shown as a folder: it goes to its default handler.
  ASSERT_TRUE(launch_default_handler(xdg.root / "link"));
  EXPECT_EQ(manager.shown().size(), 1u);
  auto lines = xdg.lines(1);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], (xdg.root / "link").string());

  // Revealing items selects them in their folder.
  const auto a = xdg.root / "a file", b = xdg.root / "b.txt";
  ASSERT_TRUE(morvane::shell::gtk::make_gtk_dialogs()->show_items(xdg.root, {a, b}));
  EXPECT_EQ(manager.shown(),
            (std::vector<std::string>{"ShowFolders " + file_uri(folder), "ShowItems " + file_uri(a),
                                      "ShowItems " + file_uri(b)}));
}

TEST(Launcher, SpawnPassesArgumentsWithoutAShell) {
  auto& xdg = home();
  const auto out = xdg.root / "spawned.txt";
  const std::string tricky = "a b; $(touch " + (xdg.root / "pwned").string() + ") 'q'";
  ASSERT_TRUE(
      spawn_program("/bin/sh", {"-c", "printf '%s' \"$1\" > \"$2\"", "sh", tricky, out.string()}));
  for (int i = 0; i < 250 && !std::filesystem::exists(out); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(morvane::test::read_file(out), tricky);
  EXPECT_FALSE(std::filesystem::exists(xdg.root / "pwned"));

  auto missing = spawn_program(xdg.root / "no-such-program", {});
  ASSERT_FALSE(missing);
  EXPECT_FALSE(missing.error().message.empty());
  EXPECT_FALSE(spawn_program("", {}));
}
