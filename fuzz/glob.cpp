// Glob: pattern, then NUL and a text.
// Checks: every pattern compiles; a leading "*" only widens a pattern; a text with its
// special characters escaped matches itself; for ASCII without named classes the result is
// glibc fnmatch(3)'s with flags 0, as documented.
#include <fnmatch.h>

#include <algorithm>

#include "fuzz_support.h"
#include "support/glob.h"

namespace {

using morvane::Glob;

bool is_plain_ascii(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return c > 0 && c < 0x7f; });
}

bool has_named_class(std::string_view pattern) {
  return pattern.find("[:") != std::string_view::npos ||
         pattern.find("[.") != std::string_view::npos ||
         pattern.find("[=") != std::string_view::npos;
}

std::string escaped(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (std::string_view("*?[]\\!^-").find(c) != std::string_view::npos) out += '\\';
    out += c;
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto parts = morvane::fuzz::split(morvane::fuzz::as_text(data, size), '\0', 2);
  const std::string_view pattern = parts[0];
  const std::string_view text = parts.size() > 1 ? parts[1] : std::string_view();

  auto glob = Glob::compile(pattern);
  FUZZ_CHECK(glob);
  const bool matched = glob->matches(text);

  auto wider = Glob::compile("*" + std::string(pattern));
  FUZZ_CHECK(wider);
  if (matched) FUZZ_CHECK(wider->matches(text));

  auto literal = Glob::compile(escaped(text));
  FUZZ_CHECK(literal && literal->matches(text));
  FUZZ_CHECK(!literal->matches(std::string(text) + "x"));

  if (is_plain_ascii(pattern) && is_plain_ascii(text) && !has_named_class(pattern)) {
    const std::string pattern_z(pattern), text_z(text);
    FUZZ_CHECK(matched == (fnmatch(pattern_z.c_str(), text_z.c_str(), 0) == 0));
  }
  return 0;
}
