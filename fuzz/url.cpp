// URL parser: input, then optionally NUL and a base URL.
// Checks: the serialization parses back to itself (with or without the base), and the
// component getters put together give the serialization again.
#include <optional>

#include "fuzz_support.h"
#include "support/url.h"

namespace {

using morvane::Url;

std::string rebuilt_href(const Url& url) {
  std::string href = url.protocol();
  if (url.has_host()) {
    href += "//";
    if (!url.username_view().empty() || !url.password_view().empty()) {
      href += url.username();
      if (!url.password_view().empty()) href += ":" + url.password();
      href += "@";
    }
    href += url.host();
  } else if (!url.has_opaque_path() && url.pathname_view().starts_with("//")) {
    href += "/.";
  }
  href += url.pathname();
  if (url.has_query()) href += "?" + std::string(url.query_view());
  if (url.has_fragment()) href += "#" + std::string(url.fragment_view());
  return href;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto parts = morvane::fuzz::split(morvane::fuzz::as_text(data, size), '\0', 2);
  std::optional<Url> base;
  if (parts.size() > 1) {
    if (auto parsed = Url::parse(parts[1])) base = std::move(*parsed);
  }
  auto url = Url::parse(parts[0], base ? &*base : nullptr);
  if (!url) return 0;

  const std::string& href = url->href();
  auto again = Url::parse(href);
  FUZZ_CHECK(again && again->href() == href);
  if (base) {
    auto against_base = Url::parse(href, &*base);
    FUZZ_CHECK(against_base && against_base->href() == href);
  }
  FUZZ_CHECK(rebuilt_href(*url) == href);

  // Derived values never fail on a parsed URL.
  (void)url->origin();
  if (url->port_number()) FUZZ_CHECK(!url->port().empty());
  if (url->is_special() && url->scheme() != "file") FUZZ_CHECK(!url->hostname_view().empty());
  return 0;
}
