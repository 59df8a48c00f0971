// Semantic versions: up to three texts, one per line.
// Checks: a version that parses prints as its text and parses back equal; the ordering is
// reflexive, antisymmetric, agrees with == and is transitive.
#include <compare>
#include <optional>

#include "fuzz_support.h"
#include "support/semver.h"

namespace {

using morvane::Version;

std::strong_ordering reversed(std::strong_ordering order) {
  return 0 <=> order;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto texts = morvane::fuzz::split(morvane::fuzz::as_text(data, size), '\n', 3);
  std::vector<Version> versions;
  for (std::string_view text : texts) {
    const std::string_view stripped = morvane::strip_leading_v(text);
    FUZZ_CHECK(!stripped.starts_with('v') && text.ends_with(stripped));
    auto version = Version::parse(text);
    if (!version) continue;
    FUZZ_CHECK(version->to_string() == text);
    auto again = Version::parse(version->to_string());
    FUZZ_CHECK(again && *again == *version);
    versions.push_back(std::move(*version));
  }
  for (const Version& a : versions) {
    FUZZ_CHECK((a <=> a) == 0);
    for (const Version& b : versions) {
      const auto order = a <=> b;
      FUZZ_CHECK((b <=> a) == reversed(order));
      FUZZ_CHECK((order == 0) == (a == b));
      for (const Version& c : versions) {
        if (order <= 0 && (b <=> c) <= 0) FUZZ_CHECK((a <=> c) <= 0);
      }
    }
  }
  return 0;
}
