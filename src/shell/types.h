// Plain value types shared by the platform interface.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

namespace morvane::shell {

using Label = std::string;

struct PhysicalSize {
  std::uint32_t width = 0, height = 0;
  friend bool operator==(const PhysicalSize&, const PhysicalSize&) = default;
};
struct PhysicalPosition {
  std::int32_t x = 0, y = 0;
  friend bool operator==(const PhysicalPosition&, const PhysicalPosition&) = default;
};
struct LogicalSize {
  double width = 0, height = 0;
};

struct Monitor {
  std::string name;
  PhysicalPosition position;  // top-left of the full monitor rectangle
  PhysicalSize size;          // full monitor rectangle (not the work area)
  double scale_factor = 1.0;
};

// RGBA pixels, top row first.
struct Icon {
  std::vector<std::uint8_t> rgba;
  std::uint32_t width = 0, height = 0;
};

enum class WindowEventKind {
  Moved,
  Resized,
  CloseRequested,
  Destroyed,
  ScaleFactorChanged,
  Focused
};

struct WindowEvent {
  WindowEventKind kind;
  PhysicalPosition position{};  // Moved: new outer position
  PhysicalSize size{};          // Resized: new inner size
  double scale_factor = 1.0;    // ScaleFactorChanged
  bool focused = false;         // Focused
};

// Header names are stored lower-cased.
using Headers = std::map<std::string, std::string>;
using Bytes = std::vector<std::uint8_t>;

// A request to a custom URI scheme (the page bridge's protocol transport).
struct SchemeRequest {
  std::string method{};
  std::string uri{};
  Headers headers{};
  Bytes body{};
  Label window{};   // the window whose web view sent it
  Label webview{};  // that web view's label
};

struct SchemeResponse {
  int status = 200;
  Headers headers{};  // Content-Type must be set explicitly
  Bytes body{};
};

// A text posted by a page through the web view's script message channel.
struct ScriptMessage {
  std::string text{};
  std::string source_url{};  // the top-level document's URL
  Label window{};
  Label webview{};
};

}  // namespace morvane::shell
