#include "support/glob.h"

#include <utility>

namespace morvane {

namespace {

// A byte that does not start a valid UTF-8 sequence decodes to a value above
// Unicode, one per byte value, so it can only equal the same stray byte.
constexpr char32_t kStrayByte = 0x110000;

// Decodes the code point at `pos` and advances `pos` past it.
char32_t next_char(std::string_view s, std::size_t& pos) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char lead = byte(pos);
  std::size_t length = 0;
  char32_t c = 0;
  if (lead < 0x80) {
    ++pos;
    return lead;
  } else if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, c = lead & 0x1Fu;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, c = lead & 0x0Fu;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, c = lead & 0x07u;
  }
  if (length == 0 || pos + length > s.size()) {
    ++pos;
    return kStrayByte + lead;
  }
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(pos + i) & 0xC0) != 0x80) {
      ++pos;
      return kStrayByte + lead;
    }
    c = c << 6 | (byte(pos + i) & 0x3Fu);
  }
  const char32_t min = length == 2 ? 0x80 : length == 3 ? 0x800 : 0x10000;
  if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
    ++pos;
    return kStrayByte + lead;
  }
  pos += length;
  return c;
}

}  // namespace

Result<Glob> Glob::compile(std::string_view pattern) {
  Glob glob;
  glob.pattern_ = std::string(pattern);
  glob.plain_ = pattern.find_first_of("*?[\\") == std::string_view::npos;
  if (glob.plain_) return glob;

  // Once one "[" finds no "]", no later one can: later "]" are all escaped.
  bool classes_end = false;
  std::size_t pos = 0;
  while (pos < pattern.size()) {
    const std::size_t start = pos;
    const char32_t c = next_char(pattern, pos);
    if (c == '*') {
      // Runs of stars act as one.
      if (glob.tokens_.empty() || glob.tokens_.back().kind != Token::Kind::star) {
        glob.tokens_.push_back({.kind = Token::Kind::star});
      }
    } else if (c == '?') {
      glob.tokens_.push_back({.kind = Token::Kind::any});
    } else if (c == '\\') {
      if (pos == pattern.size()) {
        glob.tokens_.push_back({.kind = Token::Kind::never});  // a trailing "\" matches nothing
      } else {
        glob.tokens_.push_back({.kind = Token::Kind::literal, .ch = next_char(pattern, pos)});
      }
    } else if (c == '[' && !classes_end) {
      // Read the class; without its "]" the "[" is an ordinary character.
      Token set{.kind = Token::Kind::set, .first = static_cast<std::uint32_t>(glob.ranges_.size())};
      std::size_t p = pos;
      if (p < pattern.size() && (pattern[p] == '!' || pattern[p] == '^')) {
        set.negated = true;
        ++p;
      }
      bool closed = false;
      for (bool first = true; p < pattern.size(); first = false) {
        char32_t low = next_char(pattern, p);
        if (low == ']' && !first) {
          closed = true;
          break;
        }
        if (low == '\\') {
          if (p == pattern.size()) break;
          low = next_char(pattern, p);
        }
        char32_t high = low;
        if (p + 1 < pattern.size() && pattern[p] == '-' && pattern[p + 1] != ']') {
          ++p;
          high = next_char(pattern, p);
          if (high == '\\') {
            if (p == pattern.size()) break;
            high = next_char(pattern, p);
          }
        }
        glob.ranges_.push_back({low, high});
      }
      if (closed) {
        set.count = static_cast<std::uint32_t>(glob.ranges_.size() - set.first);
        glob.tokens_.push_back(set);
        pos = p;
      } else {
        classes_end = true;
        glob.ranges_.resize(set.first);
        glob.tokens_.push_back({.kind = Token::Kind::literal, .ch = '['});
        pos = start + 1;
      }
    } else {
      glob.tokens_.push_back({.kind = Token::Kind::literal, .ch = c});
    }
  }
  return glob;
}

bool Glob::token_matches(const Token& token, char32_t c) const {
  switch (token.kind) {
    case Token::Kind::literal:
      return token.ch == c;
    case Token::Kind::any:
      return true;
    case Token::Kind::set: {
      bool in = false;
      for (std::uint32_t i = token.first; i < token.first + token.count && !in; ++i) {
        in = ranges_[i].first <= c && c <= ranges_[i].last;
      }
      return in != token.negated;
    }
    case Token::Kind::star:
    case Token::Kind::never:
      break;
  }
  return false;
}

// Two pointers with one remembered star: on a mismatch, the last star takes one
// more character and matching resumes after it. A later star supersedes an
// earlier one, so the work is at most text length times pattern length.
bool Glob::matches(std::string_view text) const {
  if (plain_) return text == pattern_;
  std::size_t t = 0, p = 0;
  std::size_t star_p = tokens_.size(), star_t = 0;
  while (t < text.size()) {
    if (p < tokens_.size() && tokens_[p].kind == Token::Kind::star) {
      star_p = p++;
      star_t = t;
      continue;
    }
    std::size_t next_t = t;
    const char32_t c = next_char(text, next_t);
    if (p < tokens_.size() && token_matches(tokens_[p], c)) {
      ++p;
      t = next_t;
      continue;
    }
    if (star_p == tokens_.size()) return false;
    p = star_p + 1;
    next_char(text, star_t);
    t = star_t;
  }
  while (p < tokens_.size() && tokens_[p].kind == Token::Kind::star) ++p;
  return p == tokens_.size();
}

}  // namespace morvane
