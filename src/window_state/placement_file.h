// The placement file: one JSON object mapping window labels to placement records.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>

#include "shell/types.h"
#include "support/result.h"

namespace morvane::window_state {

// Sizes are the inner (client) area, positions the outer (frame) corner; physical pixels.
struct PlacementRecord {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t prev_x = 0;  // "x" before the last move, so a maximized window
  std::int32_t prev_y = 0;  // can come back where it was before maximizing
  bool maximized = false;
  bool visible = true;
  bool decorated = true;
  bool fullscreen = false;

  friend bool operator==(const PlacementRecord&, const PlacementRecord&) = default;
};

// A record equal to this one counts as no record at restore.
inline constexpr PlacementRecord kDefaultRecord{};

using Placements = std::map<shell::Label, PlacementRecord>;

// Strict: every record needs all ten keys with the right types and ranges; a repeated key
// anywhere, or anything but white space after the value, is an error. Unknown keys are skipped.
Result<Placements> parse_placements(std::string_view json);

// Two-space indentation, keys in the record's order, no newline after the final brace.
Result<std::string> serialize_placements(const Placements& placements);

Result<Placements> read_placement_file(const std::filesystem::path& file);

// Replaces the file atomically (see write_file_atomically); the directory must exist.
Result<void> write_placement_file(const std::filesystem::path& file, const Placements& placements);

}  // namespace morvane::window_state
