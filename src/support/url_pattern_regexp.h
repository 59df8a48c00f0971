// Regular expressions for URL Pattern components: the standard writes them in
// JavaScript syntax ("v" flag); we run them on PCRE2 with its JIT.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "support/result.h"

struct pcre2_real_code_8;

namespace morvane::url_pattern_detail {

// PCRE2 spelling of JavaScript's "." (any code point but a line terminator).
inline constexpr std::string_view kPcreDot = "[^\\n\\r\\x{2028}\\x{2029}]";
// PCRE2 spelling of JavaScript's "[^]" (any code point at all).
inline constexpr std::string_view kPcreAnyCodePoint = "[\\x{0}-\\x{10ffff}]";

struct TranslatedRegexp {
  std::string source;          // PCRE2 syntax
  std::uint32_t captures = 0;  // capturing groups it opens
};

// Translates the source of a regexp group from JavaScript "v"-flag syntax into
// PCRE2 syntax with the same meaning. Where the two engines would read the
// same text differently and no faithful spelling exists, the result is an error.
Result<TranslatedRegexp> translate_js_regexp(std::string_view source);

// A compiled PCRE2 expression; cheap to copy, immutable, safe to share
// between threads. Matching is bounded: a match that would exceed the engine's
// limits counts as no match.
class Regex {
 public:
  static Result<Regex> compile(std::string_view pcre_source, bool ignore_case);

  bool matches(std::string_view subject) const;
  // On a match, stores the text of each requested group (nullopt when the
  // group took no part) in `values`, in the order of `groups`.
  bool match(std::string_view subject, std::span<const std::uint32_t> groups,
             std::vector<std::optional<std::string>>& values) const;

 private:
  std::shared_ptr<pcre2_real_code_8> code_;
  std::uint32_t capture_count_ = 0;
};

}  // namespace morvane::url_pattern_detail
