/*
 * Turns one URL Pattern component string into a list of parts and back again. The tokenizer splits
 * the input into typed tokens whose values are views into the input. PatternParser consumes those
 * tokens left to right and builds parts. While it runs, it gathers literal text in a pending
 * buffer, encodes that text through the component's callback, and flushes it as a fixed-text part
 * before any group part is added. generate_pattern_string works the other way: it writes parts
 * back as pattern text, adding braces and escapes only where re-parsing would otherwise give
 * different parts.
 */
#include "support/url_pattern_parse.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <unordered_set>

namespace morvane::url_pattern_detail {

namespace {

// Regexp text that a bare "*" stands for; a written "(.*)" equal to it is normalized to a full
// wildcard.
constexpr std::string_view kFullWildcardRegexp = ".*";

bool is_ascii_digit(char c) {
  return c >= '0' && c <= '9';
}

}  // namespace

// Lead bytes 0xF0 and up mean four bytes, 0xE0 and up three, others two; the mask 0x7F >> length
// keeps the lead's payload bits. Example: C3 A9 gives 0xC3 & 0x1F = 3, then 3 << 6 | 0x29 = 0xE9.
// A sequence cut off by the end of `s` is decoded from the bytes present, and `pos` is clamped to
// `s.size()`.
char32_t next_code_point(std::string_view s, std::size_t& pos) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char lead = byte(pos);
  if (lead < 0x80) {
    ++pos;
    return lead;
  }
  std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
  char32_t c = lead & (0x7Fu >> length);
  for (std::size_t i = 1; i < length && pos + i < s.size(); ++i)
    c = c << 6 | (byte(pos + i) & 0x3Fu);
  pos = std::min(pos + length, s.size());
  return c;
}

// Rejects lead bytes C0, C1 and F5 and above, truncated sequences, bad continuation bytes,
// overlong forms (decoded value below the length's minimum, e.g. E0 80 80 gives 0 < 0x800),
// surrogates and values above 0x10FFFF.
bool is_valid_utf8(std::string_view s) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  for (std::size_t i = 0; i < s.size();) {
    const unsigned char lead = byte(i);
    std::size_t length = 0;
    char32_t min = 0;
    if (lead < 0x80) {
      ++i;
      continue;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2, min = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3, min = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4, min = 0x10000;
    } else {
      return false;
    }
    // A sequence running past the end is invalid; this check also keeps next_code_point from
    // reading past the input.
    if (i + length > s.size()) return false;
    for (std::size_t k = 1; k < length; ++k) {
      if ((byte(i + k) & 0xC0) != 0x80) return false;
    }
    std::size_t pos = i;
    const char32_t c = next_code_point(s, pos);
    if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return false;
    i += length;
  }
  return true;
}

// Names follow JavaScript identifiers: "$" and "_" anywhere, otherwise ID_Start first and
// ID_Continue (plus ZWNJ and ZWJ) after it.
bool is_valid_name_code_point(char32_t c, bool first) {
  if (c == '$' || c == '_') return true;
  const auto cp = static_cast<UChar32>(c);
  if (first) return u_hasBinaryProperty(cp, UCHAR_ID_START) != 0;
  return c == 0x200C || c == 0x200D || u_hasBinaryProperty(cp, UCHAR_ID_CONTINUE) != 0;
}

// `index` is the byte offset where the current token starts, and each `add` records a token there
// and moves `index` to `next`. Every case ends in `continue`, so the loop always restarts at the
// new `index`. The result always ends with one end token, whose value is empty.
Result<std::vector<Token>> tokenize(std::string_view input, TokenizePolicy policy) {
  std::vector<Token> tokens;
  std::size_t index = 0;
  const std::size_t length = input.size();

  const auto add = [&](TokenType type, std::size_t next, std::size_t value_pos,
                       std::size_t value_length) {
    tokens.push_back({type, index, input.substr(value_pos, value_length)});
    index = next;
  };
  const auto add_to = [&](TokenType type, std::size_t next, std::size_t value_pos) {
    add(type, next, value_pos, next - value_pos);
  };
  // A strict tokenizer fails; a lenient one keeps the character as invalid-char.
  const auto error = [&](std::size_t next, std::size_t value_pos) -> bool {
    if (policy == TokenizePolicy::strict) return false;
    add_to(TokenType::invalid_char, next, value_pos);
    return true;
  };
  // The offset reported is the start of the token being read, not the position where scanning
  // stopped.
  const auto failure = [&](std::string_view why) {
    return fail("invalid pattern at offset " + std::to_string(index) + ": " + std::string(why));
  };

  while (index < length) {
    std::size_t next = index;
    const char32_t c = next_code_point(input, next);
    switch (c) {
      case '*':
        add_to(TokenType::asterisk, next, index);
        continue;
      case '+':
      case '?':
        add_to(TokenType::other_modifier, next, index);
        continue;
      case '\\': {
        // A backslash as the last byte has nothing to escape.
        if (next == length) {
          if (!error(next, index)) return failure("a trailing \"\\\" escapes nothing");
          continue;
        }
        // The escaped token's value is only the code point after the backslash, without the
        // backslash.
        const std::size_t escaped = next;
        next_code_point(input, next);
        add_to(TokenType::escaped_char, next, escaped);
        continue;
      }
      case '{':
        add_to(TokenType::open, next, index);
        continue;
      case '}':
        add_to(TokenType::close, next, index);
        continue;
      case ':': {
        // The name token's value excludes the ":"; only its first code point must be ID_Start.
        const std::size_t name_start = next;
        std::size_t name_end = name_start;
        while (name_end < length) {
          std::size_t after = name_end;
          const char32_t n = next_code_point(input, after);
          if (!is_valid_name_code_point(n, name_end == name_start)) break;
          name_end = after;
        }
        // In lenient mode the lone ":" becomes an invalid-char token and scanning resumes right
        // after it.
        if (name_end == name_start) {
          if (!error(name_start, index)) return failure("\":\" without a group name");
          continue;
        }
        add_to(TokenType::name, name_end, name_start);
        continue;
      }
      // Scans to the ")" that balances this "(", counting nesting in `depth`. Backslash escapes
      // are skipped whole, so "\)" never closes the group. On success `pos` is just past the
      // closing ")".
      case '(': {
        int depth = 1;
        const std::size_t regexp_start = next;
        std::size_t pos = regexp_start;
        std::string_view problem;
        while (pos < length) {
          std::size_t after = pos;
          const char32_t r = next_code_point(input, after);
          if (r > 0x7F) {
            problem = "a regexp group may hold ASCII characters only";
            break;
          }
          // Rejects a body starting with "?", as in "(?:x)".
          if (pos == regexp_start && r == '?') {
            problem = "a regexp group may not start with \"?\"";
            break;
          }
          if (r == '\\') {
            if (after == length) {
              problem = "a regexp group ends in \"\\\"";
              break;
            }
            const char32_t escaped = next_code_point(input, after);
            if (escaped > 0x7F) {
              problem = "a regexp group may hold ASCII characters only";
              break;
            }
            pos = after;
            continue;
          }
          if (r == ')') {
            if (--depth == 0) {
              pos = after;
              break;
            }
          } else if (r == '(') {
            // Nested groups must be non-capturing, so "(" must be followed by "?": "(a(b))" fails,
            // "(a(?:b))" is accepted.
            ++depth;
            if (after == length) {
              problem = "an unclosed group in a regexp group";
              break;
            }
            std::size_t peek = after;
            if (next_code_point(input, peek) != '?') {
              problem = "a capturing group inside a regexp group";
              break;
            }
          }
          pos = after;
        }
        // Reached when the input ends before the balancing ")".
        if (problem.empty() && depth != 0) problem = "an unclosed regexp group";
        // `pos` sits one past ")", so pos - regexp_start - 1 is the body length; for "()" that is
        // 0.
        if (problem.empty() && pos - regexp_start - 1 == 0) problem = "an empty regexp group";
        if (!problem.empty()) {
          // In lenient mode only the "(" becomes invalid-char; scanning restarts at the byte after
          // it.
          if (!error(regexp_start, index)) return failure(problem);
          continue;
        }
        // The token spans from "(" to past ")", but its value is only the body between the
        // parentheses.
        add(TokenType::regexp, pos, regexp_start, pos - regexp_start - 1);
        continue;
      }
      default:
        add_to(TokenType::ch, next, index);
        continue;
    }
  }
  add_to(TokenType::end, index, index);
  return tokens;
}

std::string_view modifier_string(Modifier modifier) {
  switch (modifier) {
    case Modifier::optional:
      return "?";
    case Modifier::zero_or_more:
      return "*";
    case Modifier::one_or_more:
      return "+";
    case Modifier::none:
      break;
  }
  return "";
}

// Backslashes each pattern syntax character so the output re-tokenizes to the same text. Working
// byte by byte is enough because every listed character is ASCII and cannot appear inside a
// multi-byte UTF-8 sequence.
std::string escape_pattern_string(std::string_view input) {
  std::string out;
  out.reserve(input.size());
  for (char c : input) {
    if (std::string_view("+*?:{}()\\").find(c) != std::string_view::npos) out += '\\';
    out += c;
  }
  return out;
}

namespace {

// Escapes characters special in a JavaScript regexp, used for the delimiter inside the segment
// wildcard's class.
std::string escape_regexp_string(std::string_view input) {
  std::string out;
  for (char c : input) {
    if (std::string_view(".+*?^${}()[]|/\\").find(c) != std::string_view::npos) out += '\\';
    out += c;
  }
  return out;
}

class PatternParser {
 public:
  // `options_` is kept as a reference, so the options must outlive the parser;
  // parse_pattern_string keeps the parser alive only for one call.
  PatternParser(std::vector<Token> tokens, const PatternOptions& options, EncodingCallback encoder)
      : tokens_(std::move(tokens)),
        options_(options),
        encode_(encoder),
        segment_wildcard_(segment_wildcard_regexp(options)) {}

  // Each step tries, in order, a char, a name and a regexp or wildcard. A char directly before a
  // group becomes the group's prefix only when it equals options_.prefix. With pathname options,
  // "/:id" gives one part with prefix "/", while "a:id" gives fixed text "a" followed by the
  // group.
  Result<std::vector<Part>> parse() {
    while (index_ < tokens_.size()) {
      const Token* char_token = try_consume(TokenType::ch);
      const Token* name_token = try_consume(TokenType::name);
      const Token* regexp_or_wildcard = try_consume_regexp_or_wildcard(name_token);
      if (name_token || regexp_or_wildcard) {
        std::string_view prefix = char_token ? char_token->value : std::string_view();
        if (!prefix.empty() && prefix != options_.prefix) {
          pending_ += prefix;
          prefix = {};
        }
        // Pending text is flushed before the group so its fixed-text part comes first in `parts_`.
        if (auto ok = flush_pending(); !ok) return std::unexpected(ok.error());
        const Token* modifier = try_consume_modifier();
        if (auto ok = add_part(prefix, name_token, regexp_or_wildcard, {}, modifier); !ok) {
          return std::unexpected(ok.error());
        }
        continue;
      }
      // A char not followed by a group is literal, as is an escaped char; both only join
      // `pending_` here.
      const Token* fixed = char_token ? char_token : try_consume(TokenType::escaped_char);
      if (fixed) {
        pending_ += fixed->value;
        continue;
      }
      // A "{...}" group holds text, an optional name or regexp, more text, then "}" and an
      // optional modifier.
      if (try_consume(TokenType::open)) {
        const std::string prefix = consume_text();
        const Token* inner_name = try_consume(TokenType::name);
        const Token* inner_regexp = try_consume_regexp_or_wildcard(inner_name);
        const std::string suffix = consume_text();
        if (!try_consume(TokenType::close)) return unexpected_token("\"}\"");
        const Token* modifier = try_consume_modifier();
        if (auto ok = add_part(prefix, inner_name, inner_regexp, suffix, modifier); !ok) {
          return std::unexpected(ok.error());
        }
        continue;
      }
      // Anything else, such as a lone "?" or "}" or an invalid-char token, must be the end token,
      // or parsing fails.
      if (auto ok = flush_pending(); !ok) return std::unexpected(ok.error());
      if (!try_consume(TokenType::end)) return unexpected_token("the end");
    }
    return std::move(parts_);
  }

 private:
  const Token* try_consume(TokenType type) {
    if (index_ >= tokens_.size() || tokens_[index_].type != type) return nullptr;
    // The returned pointer stays valid because `tokens_` is never modified after construction.
    return &tokens_[index_++];
  }
  const Token* try_consume_modifier() {
    const Token* token = try_consume(TokenType::other_modifier);
    return token ? token : try_consume(TokenType::asterisk);
  }
  const Token* try_consume_regexp_or_wildcard(const Token* name_token) {
    const Token* token = try_consume(TokenType::regexp);
    // "*" counts as a wildcard only without a name, since in ":name*" it is the name's modifier.
    if (!name_token && !token) token = try_consume(TokenType::asterisk);
    return token;
  }
  std::string consume_text() {
    std::string out;
    for (;;) {
      const Token* token = try_consume(TokenType::ch);
      if (!token) token = try_consume(TokenType::escaped_char);
      if (!token) return out;
      out += token->value;
    }
  }
  std::unexpected<Error> unexpected_token(std::string_view expected) const {
    // `tokens_` always ends with the end token from tokenize, so clamping to the last index gives
    // a valid token.
    const Token& token = tokens_[std::min(index_, tokens_.size() - 1)];
    return fail("invalid pattern at offset " + std::to_string(token.index) + ": expected " +
                std::string(expected) +
                (token.type == TokenType::end ? std::string(", found the end")
                                              : ", found \"" + std::string(token.value) + "\""));
  }

  Result<std::string> encode(std::string_view text) const {
    auto encoded = encode_(text);
    if (!encoded) {
      const std::string shown =
          text.size() > 40 ? std::string(text.substr(0, 40)) + "..." : std::string(text);
      return fail("invalid pattern: \"" + shown + "\": " + encoded.error().message);
    }
    return encoded;
  }

  // `pending_` is cleared only after encoding succeeds; empty pending text produces no part.
  Result<void> flush_pending() {
    if (pending_.empty()) return {};
    auto encoded = encode(pending_);
    if (!encoded) return std::unexpected(encoded.error());
    pending_.clear();
    parts_.push_back({.type = PartType::fixed_text, .value = std::move(*encoded)});
    return {};
  }

  Result<void> add_part(std::string_view prefix, const Token* name_token,
                        const Token* regexp_or_wildcard, std::string_view suffix,
                        const Token* modifier_token) {
    Modifier modifier = Modifier::none;
    if (modifier_token) {
      // An asterisk token's value is "*", so it maps to zero_or_more like the explicit modifier.
      modifier = modifier_token->value == "?"   ? Modifier::optional
                 : modifier_token->value == "*" ? Modifier::zero_or_more
                                                : Modifier::one_or_more;
    }
    // "{abc}" without a modifier is plain text and merges with neighbouring literal text into one
    // fixed-text part.
    if (!name_token && !regexp_or_wildcard && modifier == Modifier::none) {
      pending_ += prefix;
      return {};
    }
    if (auto ok = flush_pending(); !ok) return ok;
    // "{abc}?" becomes a fixed-text part carrying the modifier; "{}?" adds nothing at all.
    if (!name_token && !regexp_or_wildcard) {
      if (prefix.empty()) return {};
      auto encoded = encode(prefix);
      if (!encoded) return std::unexpected(encoded.error());
      parts_.push_back(
          {.type = PartType::fixed_text, .value = std::move(*encoded), .modifier = modifier});
      return {};
    }
    std::string regexp;
    // A name without a regexp, such as ":id", matches one segment.
    if (!regexp_or_wildcard) {
      regexp = segment_wildcard_;
    } else if (regexp_or_wildcard->type == TokenType::asterisk) {
      regexp = kFullWildcardRegexp;
    } else {
      regexp = regexp_or_wildcard->value;
    }
    PartType type = PartType::regexp;
    // A written regexp equal to a wildcard's regexp is stored as that wildcard with an empty
    // value, so "(.*)" and "*" give the same part.
    if (regexp == segment_wildcard_) {
      type = PartType::segment_wildcard;
      regexp.clear();
    } else if (regexp == kFullWildcardRegexp) {
      type = PartType::full_wildcard;
      regexp.clear();
    }
    std::string name;
    if (name_token) {
      name = name_token->value;
    } else {
      // Unnamed groups are numbered 0, 1, 2… in order of appearance. Custom names cannot start
      // with a digit because ID_Start excludes digits, so the two kinds of name never collide.
      name = std::to_string(next_numeric_name_++);
    }
    if (!names_.insert(name).second) {
      return fail("invalid pattern: duplicate group name \"" + name + "\"");
    }
    // Prefix and suffix are encoded separately from the surrounding fixed text.
    auto encoded_prefix = encode(prefix);
    if (!encoded_prefix) return std::unexpected(encoded_prefix.error());
    auto encoded_suffix = encode(suffix);
    if (!encoded_suffix) return std::unexpected(encoded_suffix.error());
    parts_.push_back({.type = type,
                      .value = std::move(regexp),
                      .modifier = modifier,
                      .name = std::move(name),
                      .prefix = std::move(*encoded_prefix),
                      .suffix = std::move(*encoded_suffix)});
    return {};
  }

  std::vector<Token> tokens_;
  const PatternOptions& options_;
  EncodingCallback encode_;
  std::string segment_wildcard_;
  // Parts built so far, in pattern order.
  std::vector<Part> parts_;
  std::unordered_set<std::string> names_;
  // Literal text collected but not yet encoded into a fixed-text part.
  std::string pending_;
  std::size_t index_ = 0;
  std::size_t next_numeric_name_ = 0;
};

}  // namespace

// With the pathname delimiter "/" this gives "[^\/]+?", a lazy run of non-delimiter characters.
std::string segment_wildcard_regexp(const PatternOptions& options) {
  return "[^" + escape_regexp_string(options.delimiter) + "]+?";
}

Result<std::vector<Part>> parse_pattern_string(std::string_view input,
                                               const PatternOptions& options,
                                               EncodingCallback encode) {
  // Parsing always tokenizes strictly, so any tokenizer error ends parsing.
  auto tokens = tokenize(input, TokenizePolicy::strict);
  if (!tokens) return std::unexpected(tokens.error());
  return PatternParser(std::move(*tokens), options, encode).parse();
}

// Writes each part so that parsing the result with the same options yields the same parts.
std::string generate_pattern_string(const std::vector<Part>& parts, const PatternOptions& options) {
  std::string result;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const Part& part = parts[i];
    const Part* previous = i > 0 ? &parts[i - 1] : nullptr;
    const Part* next = i + 1 < parts.size() ? &parts[i + 1] : nullptr;
    if (part.type == PartType::fixed_text) {
      if (part.modifier == Modifier::none) {
        result += escape_pattern_string(part.value);
      } else {
        result += '{';
        result += escape_pattern_string(part.value);
        result += '}';
        result += modifier_string(part.modifier);
      }
      continue;
    }
    // Parts that are not fixed text always have a non-empty name, so reading `name[0]` is in
    // range; numeric names are never written out.
    const bool custom_name = !is_ascii_digit(part.name[0]);
    bool needs_grouping =
        !part.suffix.empty() || (!part.prefix.empty() && part.prefix != options.prefix);
    // A named segment wildcard followed by text that could extend its name, or by an unnamed
    // group, must be braced. Example: name "a" before fixed "b" is written "{:a}b", since ":ab"
    // would be one name. ":a(...)" would also read the next group's regexp as a's own.
    if (!needs_grouping && custom_name && part.type == PartType::segment_wildcard &&
        part.modifier == Modifier::none && next && next->prefix.empty() && next->suffix.empty()) {
      if (next->type == PartType::fixed_text) {
        std::size_t pos = 0;
        needs_grouping = !next->value.empty() &&
                         is_valid_name_code_point(next_code_point(next->value, pos), false);
      } else {
        needs_grouping = is_ascii_digit(next->name[0]);
      }
    }
    // Without braces, fixed text ending in the prefix character would become this part's prefix on
    // re-parsing. For example, fixed "/" then ":a" with no prefix is written "/{:a}".
    if (!needs_grouping && part.prefix.empty() && previous &&
        previous->type == PartType::fixed_text && !previous->value.empty() &&
        !options.prefix.empty() && previous->value.ends_with(options.prefix)) {
      needs_grouping = true;
    }
    if (needs_grouping) result += "{";
    result += escape_pattern_string(part.prefix);
    if (custom_name) result += ":" + part.name;
    if (part.type == PartType::regexp) {
      result += "(" + part.value + ")";
    } else if (part.type == PartType::segment_wildcard && !custom_name) {
      result += '(';
      result += segment_wildcard_regexp(options);
      result += ')';
    } else if (part.type == PartType::full_wildcard) {
      // "*" is used only when it cannot be read as the previous group's modifier or as a named
      // part's modifier; otherwise "(.*)" is written.
      if (!custom_name &&
          (!previous || previous->type == PartType::fixed_text ||
           previous->modifier != Modifier::none || needs_grouping || !part.prefix.empty())) {
        result += "*";
      } else {
        result += "(";
        result += kFullWildcardRegexp;
        result += ")";
      }
    }
    // A suffix starting with a name character is preceded by a backslash, since
    // escape_pattern_string leaves letters alone and ":a" followed by "b" would read as ":ab".
    if (part.type == PartType::segment_wildcard && custom_name && !part.suffix.empty()) {
      std::size_t pos = 0;
      if (is_valid_name_code_point(next_code_point(part.suffix, pos), false)) result += "\\";
    }
    result += escape_pattern_string(part.suffix);
    if (needs_grouping) result += "}";
    result += modifier_string(part.modifier);
  }
  return result;
}

}  // namespace morvane::url_pattern_detail
