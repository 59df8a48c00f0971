// URL Pattern syntax: the tokenizer, the pattern parser that turns one
// component's pattern string into parts, and the pattern string generator.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "support/result.h"

namespace morvane::url_pattern_detail {

// Reads the code point of valid UTF-8 `s` at `pos` and moves `pos` past it.
char32_t next_code_point(std::string_view s, std::size_t& pos);
bool is_valid_utf8(std::string_view s);
bool is_valid_name_code_point(char32_t c, bool first);

enum class TokenType : std::uint8_t {
  open,            // "{"
  close,           // "}"
  regexp,          // "(...)"
  name,            // ":name"
  ch,              // any other character
  escaped_char,    // "\c"
  other_modifier,  // "?" or "+"
  asterisk,        // "*"
  end,
  invalid_char,  // lenient tokenizing only
};

struct Token {
  TokenType type;
  std::size_t index;       // byte offset of the token in the input
  std::string_view value;  // view into the input
};

enum class TokenizePolicy : std::uint8_t { strict, lenient };

Result<std::vector<Token>> tokenize(std::string_view input, TokenizePolicy policy);

enum class PartType : std::uint8_t { fixed_text, regexp, segment_wildcard, full_wildcard };
enum class Modifier : std::uint8_t { none, optional, zero_or_more, one_or_more };

struct Part {
  PartType type = PartType::fixed_text;
  std::string value{};  // fixed text, or the regexp of a regexp part
  Modifier modifier = Modifier::none;
  std::string name{}, prefix{}, suffix{};
};

// Delimiter and prefix are one code point each, or empty.
struct PatternOptions {
  std::string_view delimiter;
  std::string_view prefix;
  bool ignore_case = false;
};

inline constexpr PatternOptions kDefaultOptions{};
inline constexpr PatternOptions kHostnameOptions{.delimiter = ".", .prefix = ""};
inline constexpr PatternOptions kPathnameOptions{.delimiter = "/", .prefix = "/"};

// Canonicalizes fixed text of one component.
using EncodingCallback = Result<std::string> (*)(std::string_view);

Result<std::vector<Part>> parse_pattern_string(std::string_view input,
                                               const PatternOptions& options,
                                               EncodingCallback encode);
std::string generate_pattern_string(const std::vector<Part>& parts, const PatternOptions& options);

std::string_view modifier_string(Modifier modifier);
std::string escape_pattern_string(std::string_view input);
// The segment wildcard's regexp in the standard's own (JavaScript) spelling.
std::string segment_wildcard_regexp(const PatternOptions& options);

}  // namespace morvane::url_pattern_detail
