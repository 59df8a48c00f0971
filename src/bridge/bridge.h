// Installing the page command bridge into the shell.
#pragma once

#include <memory>

#include "config/config.h"
#include "config/permission.h"
#include "shell/app.h"
#include "support/result.h"

namespace morvane::bridge {

struct BridgeConfig {
  std::shared_ptr<const config::PageAuthority> authority{};
  bool freeze_prototype = false;
  config::BridgePattern pattern = config::BridgePattern::Direct;
  // Windows' web view only: serve the shell's hosts over https.
  bool https_local_hosts = false;
  // The window family's page script: the drag-region script.
  std::string window_script{};
};

// The page authority for `app`: its front end and service host, the bridge's own
// protocol as a local host, and the channel fetch exempt from the tables.
Result<std::shared_ptr<const config::PageAuthority>> make_page_authority(
    const config::AppConfig& app);

BridgeConfig bridge_config(const config::AppConfig& app,
                           std::shared_ptr<const config::PageAuthority> authority);

// Adds the bridge scripts, both transports and the core families ("window",
// "path") to `builder`. Call it before registering other plug-ins so that the
// core families' page scripts come first. Fails for the isolation pattern, which
// this shell does not carry.
Result<void> install_bridge(shell::Builder& builder, const BridgeConfig& config);

}  // namespace morvane::bridge
