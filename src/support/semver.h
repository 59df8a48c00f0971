// Semantic versions (semver 2.0.0).
#pragma once

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "support/result.h"

namespace morvane {

struct Version {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::vector<std::string> pre;    // dot-separated pre-release identifiers
  std::vector<std::string> build;  // dot-separated build metadata identifiers

  static Result<Version> parse(std::string_view text);
  std::string to_string() const;  // standard form, no leading "v"

  // Equality includes build metadata.
  friend bool operator==(const Version&, const Version&) = default;
  // Precedence with build metadata ranked: none below some; identifiers
  // compared numerically when both numeric, else in ASCII order.
  friend std::strong_ordering operator<=>(const Version& a, const Version& b);
};

// Removes every leading 'v' ("vv1.2.3" -> "1.2.3").
std::string_view strip_leading_v(std::string_view text);

}  // namespace morvane
