// The dispatcher: every page call passes the invoke key, the origin and the page
// authority, in that order, before a command family sees it.
#pragma once

#include <memory>

#include "bridge/request.h"
#include "config/permission.h"
#include "shell/app.h"
#include "shell/plugin.h"

namespace morvane::bridge {

class Dispatcher {
 public:
  explicit Dispatcher(std::shared_ptr<const config::PageAuthority> authority);

  // Main thread. `respond` is called once, from any thread, except for a call whose
  // invoke key does not match: that one is dropped unanswered.
  void dispatch(const shell::AppHandle& handle, InvokeRequest request, const shell::Label& window,
                const shell::Label& webview, shell::Responder respond) const;

  const config::PageAuthority& authority() const { return *authority_; }

 private:
  // The scopes of the admitting grants, then the plug-in's global scope.
  shell::CommandScope scope_of(const std::vector<const config::GrantEntry*>& admitted,
                               std::string_view plugin) const;

  std::shared_ptr<const config::PageAuthority> authority_;
};

// Makes `respond` safe to call more than once: only the first call goes through.
shell::Responder answer_once(shell::Responder respond);

// The JSON text of a failure value; a value that cannot be written becomes the
// writer's message as a JSON string.
std::string error_json(const nlohmann::json& value);

}  // namespace morvane::bridge
