// The GTK backend's inner parts, shared by its source files.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "shell/backend.h"
#include "shell/gtk/gobject.h"
#include "shell/gtk/launcher.h"

namespace morvane::shell::gtk {

class GtkPlatform : public Backend {
 public:
  GtkPlatform() = default;
  ~GtkPlatform() override;

  Result<void> prepare(const Context& context, WebViewSetup setup,
                       std::shared_ptr<TaskQueue> tasks) override;
  void run(std::function<void()> ready) override;
  void quit() override;
  Result<std::unique_ptr<WindowBase>> create_window(const WindowDescription& description) override;
  std::vector<Monitor> available_monitors() const override;
  std::optional<Monitor> primary_monitor() const override;
  Result<std::filesystem::path> user_config_dir() const override;
  Result<std::filesystem::path> user_data_dir() const override;
  std::filesystem::path temp_dir() const override;
  Result<void> open_with_default_handler(const std::string& target) override;
  Result<void> spawn_detached(const std::filesystem::path& program,
                              const std::vector<std::string>& args) override;

  const WebViewSetup& web_setup() const { return setup_; }
  // The user's download folder, created if missing.
  std::filesystem::path download_dir() const;
  // One web context per browsing-data folder (in practice one for the process).
  Result<WebKitWebContext*> context_for(const std::optional<std::string>& data_directory);

 private:
  Result<GRef<WebKitWebContext>> make_context(const std::optional<std::string>& data_directory);

  Context context_;
  WebViewSetup setup_;
  std::shared_ptr<TaskQueue> tasks_;
  GRef<GTlsCertificate> trusted_certificate_;
  std::string trusted_host_;
  std::map<std::string, GRef<WebKitWebContext>> contexts_;
  GMainLoop* loop_ = nullptr;
  bool quit_requested_ = false;
};

// An icon's pixels for GTK; none when the pixel data does not fit the size.
GRef<GdkPixbuf> pixbuf_from_icon(const Icon& icon);

// A monitor in physical pixels.
Monitor describe_monitor(GdkMonitor* monitor, int index);

}  // namespace morvane::shell::gtk
