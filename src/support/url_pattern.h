// WHATWG URL Pattern: compile once, test many times.
//
// Component regular expressions run on PCRE2 (JIT) with bounded backtracking;
// regexp groups are written in JavaScript syntax and translated, and the few
// constructs PCRE2 would read differently are refused at compile time.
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

// The eight components of a pattern or of an input in dictionary ("init")
// form; an absent component is std::nullopt.
struct UrlPatternInit {
  std::optional<std::string> protocol{}, username{}, password{}, hostname{}, port{}, pathname{},
      search{}, hash{}, base_url{};

  friend bool operator==(const UrlPatternInit&, const UrlPatternInit&) = default;
};

struct UrlPatternComponentResult {
  std::string input;
  // Group name -> matched text; nullopt for an optional group that took no part.
  std::map<std::string, std::optional<std::string>> groups;
};

struct UrlPatternResult {
  UrlPatternComponentResult protocol, username, password, hostname, port, pathname, search, hash;
};

class UrlPattern {
 public:
  // A default-constructed pattern matches nothing.
  UrlPattern() = default;

  // Constructor-string form, e.g. "https://example.com/*". A string without a
  // protocol needs `base_url`. Patterns must be UTF-8.
  static Result<UrlPattern> compile(std::string_view pattern,
                                    std::optional<std::string_view> base_url = std::nullopt,
                                    UrlPatternOptions options = {});
  // Dictionary form; absent components match anything (or come from base_url).
  static Result<UrlPattern> compile(const UrlPatternInit& init, UrlPatternOptions options = {});

  // The components a constructor string names, before any defaults: for
  // callers that adjust components before compiling the dictionary form.
  static Result<UrlPatternInit> parse_constructor_string(std::string_view pattern);

  // A test that cannot run (input not a URL) is no match.
  bool test(std::string_view input, std::optional<std::string_view> base_url = std::nullopt) const;
  bool test(const Url& input) const;  // allocates nothing for typical patterns
  bool test(const UrlPatternInit& input) const;
  std::optional<UrlPatternResult> exec(
      std::string_view input, std::optional<std::string_view> base_url = std::nullopt) const;
  std::optional<UrlPatternResult> exec(const Url& input) const;
  std::optional<UrlPatternResult> exec(const UrlPatternInit& input) const;

  // The component pattern strings, as the standard's getters give them.
  const std::string& protocol() const;
  const std::string& username() const;
  const std::string& password() const;
  const std::string& hostname() const;
  const std::string& port() const;
  const std::string& pathname() const;
  const std::string& search() const;
  const std::string& hash() const;
  bool has_regexp_groups() const;

 private:
  struct Impl;
  explicit UrlPattern(std::shared_ptr<const Impl> impl) : impl_(std::move(impl)) {}
  std::shared_ptr<const Impl> impl_;  // compiled regular expressions; shared, immutable
};

}  // namespace morvane
