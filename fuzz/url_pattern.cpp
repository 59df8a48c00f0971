// URL Pattern constructor and test: pattern, then NUL and an input, then NUL and a base.
// Checks: test() and exec() agree; a parsed URL tests as its text does; a case-insensitive
// pattern matches everything the case-sensitive one does; the component patterns compiled
// as a dictionary give the same component patterns and the same answer.
#include <optional>

#include "fuzz_support.h"
#include "support/url_pattern.h"

namespace {

using morvane::Url;
using morvane::UrlPattern;
using morvane::UrlPatternInit;

UrlPatternInit components(const UrlPattern& pattern) {
  return UrlPatternInit{.protocol = pattern.protocol(),
                        .username = pattern.username(),
                        .password = pattern.password(),
                        .hostname = pattern.hostname(),
                        .port = pattern.port(),
                        .pathname = pattern.pathname(),
                        .search = pattern.search(),
                        .hash = pattern.hash(),
                        .base_url = std::nullopt};
}

bool is_default_port(std::string_view protocol, std::string_view port) {
  return ((protocol == "http" || protocol == "ws") && port == "80") ||
         ((protocol == "https" || protocol == "wss") && port == "443") ||
         (protocol == "ftp" && port == "21");
}

// The dictionary form drops one ":" after the protocol, one "?" before the search and one
// "#" before the hash, so a component pattern that itself starts with "#" ("a:/p##x") goes
// back with its delimiter.
UrlPatternInit as_dictionary(const UrlPattern& pattern) {
  UrlPatternInit init = components(pattern);
  *init.protocol += ":";
  init.search = "?" + *init.search;
  init.hash = "#" + *init.hash;
  return init;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto parts = morvane::fuzz::split(morvane::fuzz::as_text(data, size), '\0', 3);
  const std::string_view text = parts[0];
  const std::string_view input = parts.size() > 1 ? parts[1] : std::string_view();
  const std::optional<std::string_view> base =
      parts.size() > 2 ? std::optional<std::string_view>(parts[2]) : std::nullopt;

  (void)UrlPattern::parse_constructor_string(text);
  auto pattern = UrlPattern::compile(text, base);
  if (!pattern) return 0;

  const bool matched = pattern->test(input, base);
  const auto result = pattern->exec(input, base);
  FUZZ_CHECK(matched == result.has_value());

  const auto url = base ? Url::parse(input, *base) : Url::parse(input);
  if (url) FUZZ_CHECK(pattern->test(*url) == matched);

  auto folded = UrlPattern::compile(text, base, {.ignore_case = true});
  FUZZ_CHECK(folded);
  if (matched) FUZZ_CHECK(folded->test(input, base));

  // Not every component pattern compiles again on its own: "\[" is read as an IPv6
  // hostname, its getter's "[" is too short for one and fails as a domain.
  auto recompiled = UrlPattern::compile(as_dictionary(*pattern));
  if (!recompiled) return 0;
  // A pattern's port is compared with the scheme's default before it is canonicalised
  // ("http://e:80!" keeps port "80", which no http URL has); given back as "80" it is the
  // default and becomes "". The standard's order; such a pattern matches nothing.
  if (is_default_port(pattern->protocol(), pattern->port())) return 0;
  FUZZ_CHECK(components(*recompiled) == components(*pattern));
  if (url) FUZZ_CHECK(recompiled->test(*url) == matched);
  return 0;
}
