// Unix shell-style glob, matched against the whole text, case-sensitive:
//   "*"       any run of characters, "/" included
//   "?"       exactly one character (one UTF-8 code point; a byte that is not
//             valid UTF-8 counts as one character of its own)
//   "[...]"   a class: characters and ranges "a-z"; "!" or "^" first negates;
//             "]" first (after the negation) is a member; "-" first or last is a member
//   "\c"      the character c itself, also inside a class
// A "[" without its closing "]" is an ordinary character, and a trailing "\"
// matches nothing, both as glibc fnmatch(3) does with flags 0. Named classes
// such as "[:alpha:]" are not supported: their characters are plain members.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "support/result.h"

namespace morvane {

class Glob {
 public:
  // Every pattern compiles; the Result leaves room for stricter syntax.
  static Result<Glob> compile(std::string_view pattern);
  bool matches(std::string_view text) const;
  const std::string& pattern() const { return pattern_; }

 private:
  struct Range {
    char32_t first, last;
  };
  struct Token {
    enum class Kind : std::uint8_t { literal, any, star, set, never } kind;
    bool negated = false;
    char32_t ch = 0;          // literal
    std::uint32_t first = 0;  // set: ranges_[first, first + count)
    std::uint32_t count = 0;
  };

  bool token_matches(const Token& token, char32_t c) const;

  std::string pattern_;
  bool plain_ = false;  // no special characters: compare the text as is
  std::vector<Token> tokens_;
  std::vector<Range> ranges_;
};

}  // namespace morvane
