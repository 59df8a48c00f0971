// Shared by the backends' windows: the event listeners.
#pragma once

#include <functional>
#include <vector>

#include "shell/window.h"

namespace morvane::shell {

class WindowBase : public Window {
 public:
  void on_event(std::function<void(const WindowEvent&)> listener) override {
    listeners_.push_back(std::move(listener));
  }
  // Before the application core deletes a window it silences it.
  void clear_listeners() { listeners_.clear(); }

 protected:
  void emit(const WindowEvent& event) {
    // A listener may add listeners; those hear the next event.
    const auto count = listeners_.size();
    for (std::size_t i = 0; i < count && i < listeners_.size(); ++i) {
      auto listener = listeners_[i];  // copy: a listener may clear the list
      listener(event);
    }
  }

 private:
  std::vector<std::function<void(const WindowEvent&)>> listeners_;
};

}  // namespace morvane::shell
