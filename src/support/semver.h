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

  // Strict semver 2.0.0: no leading "v", no surrounding space, no leading zeros in
  // numbers or numeric pre-release identifiers; numbers beyond 64 bits are errors.
  static Result<Version> parse(std::string_view text);
  std::string to_string() const;  // standard form, no leading "v"

  // Equality includes build metadata.
  friend bool operator==(const Version&, const Version&) = default;
  // Precedence, then build metadata ranked: none below some; identifiers in turn,
  // numeric by value, others in ASCII order, numeric below alphanumeric, a
  // shorter list below a longer one it starts. Consistent with ==: build numbers
  // equal in value but spelled differently ("01", "1") fall back to ASCII order.
  friend std::strong_ordering operator<=>(const Version& a, const Version& b);
};

// Removes every leading 'v' ("vv1.2.3" -> "1.2.3").
std::string_view strip_leading_v(std::string_view text);

}  // namespace morvane
