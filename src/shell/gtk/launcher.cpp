#include "shell/gtk/launcher.h"

#include <gio/gio.h>
#include <sys/stat.h>

#include "shell/gtk/gobject.h"

namespace morvane::shell::gtk {

namespace {

// Takes ownership of the error so it is freed on return; the message is copied into the returned
// string before that happens. A null error yields "unknown error".
std::string message_of(GError* error) {
  GErrorPtr owned(error);
  return error ? error->message : "unknown error";
}

}  // namespace

std::string file_uri(const std::string& path) {
  GRef<GFile> file = adopt(g_file_new_for_path(path.c_str()));
  return take_string(g_file_get_uri(file.get()));
}

bool call_file_manager(const char* method, const std::vector<std::string>& uris) {
  GError* error = nullptr;
  GRef<GDBusConnection> bus = adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error));
  if (!bus) {
    g_clear_error(&error);
    return false;
  }
  std::vector<const char*> list;
  for (const auto& uri : uris) list.push_back(uri.c_str());
  // The ^as format of g_variant_new reads a null-terminated array, hence the trailing nullptr;
  // `list` borrows from `uris`, which outlives the call.
  list.push_back(nullptr);
  // Blocks for up to 5000 ms; the second argument of the method is sent as an empty string.
  GVariant* reply = g_dbus_connection_call_sync(
      bus.get(), "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
      "org.freedesktop.FileManager1", method, g_variant_new("(^ass)", list.data(), ""), nullptr,
      G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
  if (!reply) {
    g_clear_error(&error);
    return false;
  }
  g_variant_unref(reply);
  return true;
}

Result<void> launch_default_handler(const std::string& target) {
  if (target.empty()) return fail("nothing to open");
  std::string uri;
  struct stat info {};
  // lstat does not follow links, so a symlink to a folder is not S_ISDIR and goes to the default
  // handler instead.
  if (lstat(target.c_str(), &info) == 0) {
    // A path. A real folder (not a link to one) is shown in the file manager.
    uri = file_uri(target);
    // If the file manager call fails, the code falls through to the default handler with the same
    // URI.
    if (S_ISDIR(info.st_mode) && call_file_manager("ShowFolders", {uri})) return {};
  } else if (g_uri_peek_scheme(target.c_str()) != nullptr) {
    // Not found on disk but has a scheme, so it is passed through unchanged; anything else is
    // treated as a path.
    uri = target;
  } else {
    uri = file_uri(target);
  }
  GError* error = nullptr;
  if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error))
    return fail(message_of(error));
  return {};
}

Result<void> spawn_program(const std::filesystem::path& program,
                           const std::vector<std::string>& args) {
  if (program.empty()) return fail("no program to start");
  std::vector<std::string> owned;
  owned.reserve(args.size() + 1);
  owned.push_back(program.string());
  owned.insert(owned.end(), args.begin(), args.end());
  std::vector<gchar*> argv;
  // argv points into the strings in `owned`, which must stay alive and unchanged until
  // g_spawn_async returns.
  for (auto& arg : owned) argv.push_back(arg.data());
  argv.push_back(nullptr);
  GError* error = nullptr;
  // No PATH search and no shell; GLib reaps the child itself, so it runs on detached.
  if (!g_spawn_async(nullptr, argv.data(), nullptr, G_SPAWN_DEFAULT, nullptr, nullptr, nullptr,
                     &error))
    return fail(message_of(error));
  return {};
}

}  // namespace morvane::shell::gtk
