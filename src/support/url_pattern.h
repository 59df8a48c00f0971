// WHATWG URL Pattern: compile once, test many times.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "support/result.h"
#include "support/url.h"

namespace morvane {

struct UrlPatternOptions {
  bool ignore_case = false;
};

// The eight components of a pattern in dictionary ("init") form; an absent
// component is std::nullopt (it then defaults as the standard says).
struct UrlPatternInit {
  std::optional<std::string> protocol, username, password, hostname, port, pathname, search,
      hash, base_url;
};

struct UrlPatternComponentResult {
  std::string input;
  std::map<std::string, std::optional<std::string>> groups;
};

struct UrlPatternResult {
  UrlPatternComponentResult protocol, username, password, hostname, port, pathname, search, hash;
};

class UrlPattern {
 public:
  // Constructor-string form, e.g. "https://example.com/*".
  static Result<UrlPattern> compile(std::string_view pattern,
                                    std::optional<std::string_view> base_url = std::nullopt,
                                    UrlPatternOptions options = {});
  static Result<UrlPattern> compile(const UrlPatternInit& init, UrlPatternOptions options = {});

  // A test that cannot run (input not a URL) is no match.
  bool test(std::string_view input, std::optional<std::string_view> base_url = std::nullopt) const;
  bool test(const Url& input) const;
  std::optional<UrlPatternResult> exec(std::string_view input,
                                       std::optional<std::string_view> base_url = std::nullopt) const;

  // The component pattern strings, as the standard's getters give them.
  const std::string& protocol() const;
  const std::string& username() const;
  const std::string& password() const;
  const std::string& hostname() const;
  const std::string& port() const;
  const std::string& pathname() const;
  const std::string& search() const;
  const std::string& hash() const;

 private:
  struct Impl;
  std::shared_ptr<const Impl> impl_;  // compiled regular expressions; shared, immutable
};

}  // namespace morvane
