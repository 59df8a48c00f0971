// Which aspects of a window's placement are saved and restored.
#pragma once

#include <cstdint>
#include <string>

#include "support/result.h"

namespace morvane::window_state {

enum class StateFlag : std::uint32_t {
  Size = 1,      // "width", "height"
  Position = 2,  // "x", "y", "prev_x", "prev_y"
  Maximized = 4,
  Visible = 8,
  Decorations = 16,
  Fullscreen = 32,
};

class StateFlags {
 public:
  static constexpr std::uint32_t kAllBits = 63;

  constexpr StateFlags() = default;
  // Unchecked: for constants known to be valid. Use from_bits for outside input.
  constexpr explicit StateFlags(std::uint32_t bits) : bits_(bits & kAllBits) {}

  static Result<StateFlags> from_bits(std::uint64_t bits) {
    if (bits > kAllBits) return fail("Invalid state flags bits: " + std::to_string(bits));
    return StateFlags(static_cast<std::uint32_t>(bits));
  }
  static constexpr StateFlags all() { return StateFlags(kAllBits); }

  constexpr bool has(StateFlag flag) const {
    return (bits_ & static_cast<std::uint32_t>(flag)) != 0;
  }
  constexpr std::uint32_t bits() const { return bits_; }

  friend constexpr bool operator==(StateFlags, StateFlags) = default;

 private:
  std::uint32_t bits_ = 0;
};

}  // namespace morvane::window_state
