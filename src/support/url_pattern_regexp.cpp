/*
 * Translates a JavaScript regular expression, read with "v"-flag rules, into PCRE2 syntax, and
 * compiles and runs the result with PCRE2. Translator makes one pass over the ASCII source and
 * writes PCRE2 text to `out_`. Along the way it counts capturing groups and tracks whether a
 * quantifier may follow the last atom. Character classes, including nested classes and set
 * operations, become CharSet values, which are either bracket bodies or lookahead groups.
 * translate_js_regexp is meant to run first and Regex::compile second, on its output. Matching
 * reuses a per-thread match block and JIT stack under one shared match context that bounds
 * backtracking.
 */
#include "support/url_pattern_regexp.h"

// Must come before the include so that pcre2.h maps its generic names to the 8-bit library.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <algorithm>
#include <array>
#include <cstdio>

namespace morvane::url_pattern_detail {

namespace {

// JavaScript's \s: WhiteSpace and LineTerminator, as a PCRE2 class body.
constexpr std::string_view kJsSpaceBody =
    "\\x{9}-\\x{d}\\x{20}\\x{a0}\\x{1680}\\x{2000}-\\x{200a}\\x{2028}\\x{2029}\\x{202f}"
    "\\x{205f}\\x{3000}\\x{feff}";
// Bounds recursion through character_class for nested "[...[...]...]".
constexpr std::size_t kMaxClassNesting = 32;
constexpr std::size_t kMaxGroupNesting = 200;  // below PCRE2's own limit of 250
constexpr std::uint32_t kMaxRepeat = 65535;    // PCRE2's largest quantifier

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}
bool is_alpha(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool is_hex(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Example: 0x41 gives "\x{41}"; the braced form accepts any code point up to 0x10FFFF.
std::string code_point_escape(char32_t c) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "\\x{%x}", static_cast<unsigned>(c));
  return buffer;
}

// General categories that both engines spell alike; "LC" is PCRE2's "L&".
std::optional<std::string_view> pcre_property(std::string_view name) {
  // Both the "General_Category=" and "gc=" spellings are accepted, so "gc=Lu" is looked up as
  // "Lu". Scripts and binary properties find no match and yield nullopt.
  for (std::string_view prefix : {"General_Category=", "gc="}) {
    if (name.starts_with(prefix)) name.remove_prefix(prefix.size());
  }
  static constexpr std::array<std::string_view, 38> kCategories = {
      "L",  "Lu", "Ll", "Lt", "Lm", "Lo", "M",  "Mn", "Mc", "Me", "N",  "Nd", "Nl",
      "No", "P",  "Pc", "Pd", "Ps", "Pe", "Pi", "Pf", "Po", "S",  "Sm", "Sc", "Sk",
      "So", "Z",  "Zs", "Zl", "Zp", "C",  "Cc", "Cf", "Cs", "Co", "Cn", "Any"};
  if (name == "LC") return "L&";
  for (std::string_view category : kCategories) {
    if (name == category) return category;
  }
  return std::nullopt;
}

// A set of code points that matches exactly one character: either a bracket
// body (possibly negated) or, for set operations, a PCRE2 group.
struct CharSet {
  // Bracket contents already in PCRE2 syntax, without the brackets.
  std::string body{};
  bool negated = false;
  std::string group{};  // when non-empty, the set is this group

  bool flat() const { return group.empty(); }
  // An empty body cannot be written as brackets, because PCRE2 reads "]" right after "[" or "[^"
  // as a literal. Empty therefore means "match nothing" ("(?!)"), and empty negated means any code
  // point.
  std::string atom() const {
    if (!flat()) return group;
    if (body.empty()) return negated ? std::string(kPcreAnyCodePoint) : "(?!)";
    return (negated ? "[^" : "[") + body + "]";
  }
};

// A group set is negated by a lookahead that refuses the group and then consumes any one code
// point.
CharSet negate(CharSet set) {
  if (set.flat()) {
    set.negated = !set.negated;
    return set;
  }
  return {.group = "(?:(?!" + set.group + ")" + std::string(kPcreAnyCodePoint) + ")"};
}

class Translator {
 public:
  explicit Translator(std::string_view in) : in_(in) {}

  // Dispatches on each source character. Every branch updates `can_quantify_` for what it emitted,
  // and a quantifier is checked against the value left by the previous atom.
  Result<TranslatedRegexp> run() {
    std::vector<bool> groups;  // per open group: may a quantifier follow it?
    while (pos_ < in_.size()) {
      const char c = in_[pos_];
      // Only ASCII source is supported; any byte above 0x7F is an error.
      if (static_cast<unsigned char>(c) > 0x7F) return error("a non-ASCII character");
      switch (c) {
        case '(': {
          if (groups.size() >= kMaxGroupNesting) return error("groups nested too deeply");
          auto quantifiable = open_group();
          if (!quantifiable) return std::unexpected(quantifiable.error());
          groups.push_back(*quantifiable);
          // Right after "(" there is nothing to repeat.
          can_quantify_ = false;
          break;
        }
        case ')':
          if (groups.empty()) return error("an unmatched \")\"");
          out_ += ')';
          ++pos_;
          // On ")", whether the group accepts a quantifier is restored from the value pushed when
          // it opened.
          can_quantify_ = groups.back();
          groups.pop_back();
          break;
        case '|':
          out_ += '|';
          ++pos_;
          can_quantify_ = false;
          break;
        case '^':
          out_ += '^';
          ++pos_;
          can_quantify_ = false;
          break;
        case '$':
          out_ += "\\z";  // JavaScript's "$" never matches before a final newline
          ++pos_;
          can_quantify_ = false;
          break;
        case '.':
          out_ += kPcreDot;
          ++pos_;
          can_quantify_ = true;
          break;
        case '*':
        case '+':
        case '?':
        case '{':
          if (auto ok = quantifier(); !ok) return std::unexpected(ok.error());
          break;
        // With "v"-flag rules, an unmatched "}" or "]" is a syntax error, not a literal.
        case '}':
        case ']':
          return error(std::string("a lone \"") + c + "\"");
        case '[': {
          auto set = character_class(0);
          if (!set) return std::unexpected(set.error());
          out_ += set->atom();
          can_quantify_ = true;
          break;
        }
        case '\\':
          if (auto ok = escape(); !ok) return std::unexpected(ok.error());
          break;
        default:
          // Any other ASCII character stands for itself and is re-spelled by append_literal.
          append_literal(static_cast<unsigned char>(c));
          ++pos_;
          can_quantify_ = true;
          break;
      }
    }
    // Any group still open at the end of the source is an error.
    if (!groups.empty()) return error("an unclosed group");
    return TranslatedRegexp{std::move(out_), captures_};
  }

 private:
  std::unexpected<Error> error(std::string what) const {
    const std::string shown =
        in_.size() > 40 ? std::string(in_.substr(0, 40)) + "..." : std::string(in_);
    return fail("unsupported or invalid regular expression \"" + shown + "\": " + std::move(what));
  }

  bool at(std::size_t offset, char c) const {
    return pos_ + offset < in_.size() && in_[pos_ + offset] == c;
  }
  bool starts(std::string_view s) const { return in_.substr(pos_).starts_with(s); }

  // Letters and digits are copied as they are, punctuation gets a backslash, and everything else
  // (controls, space, code points above ASCII) becomes "\x{..}"; a space becomes "\x{20}".
  void append_literal(char32_t c) {
    if (c < 0x80 && (is_alpha(static_cast<char>(c)) || is_digit(static_cast<char>(c)))) {
      out_ += static_cast<char>(c);
    } else if (c >= 0x21 && c < 0x7F) {
      out_ += '\\';  // PCRE2 reads "\" before any ASCII punctuation as that character
      out_ += static_cast<char>(c);
    } else {
      out_ += code_point_escape(c);
    }
  }

  // Group names: PCRE2 allows [A-Za-z_][A-Za-z0-9_]{0,31}; JavaScript more.
  Result<std::string_view> group_name() {
    // "$" is scanned like a name character so that a name containing it gets the specific message
    // below instead of "invalid". The name must be followed by ">".
    const std::size_t start = pos_;
    while (pos_ < in_.size() &&
           (is_alpha(in_[pos_]) || is_digit(in_[pos_]) || in_[pos_] == '_' || in_[pos_] == '$')) {
      ++pos_;
    }
    const std::string_view name = in_.substr(start, pos_ - start);
    if (!at(0, '>') || name.empty() || is_digit(name[0])) return error("an invalid group name");
    if (name.find('$') != std::string_view::npos || name.size() > 32) {
      return error("a group name that PCRE2 cannot spell");
    }
    ++pos_;
    return name;
  }

  // Returns whether a quantifier may follow the group once it closes.
  Result<bool> open_group() {
    // A "(" not followed by "?" is a plain capturing group and is counted in `captures_`.
    if (!at(1, '?')) {
      out_ += '(';
      ++pos_;
      ++captures_;
      return true;
    }
    // Lookbehind openers are tried before the named-group check below, so "(?<=" is not read as a
    // group named "=".
    for (std::string_view opener : {"(?:", "(?=", "(?!", "(?<=", "(?<!"}) {
      if (starts(opener)) {
        out_ += opener;
        pos_ += opener.size();
        return opener == "(?:";  // assertions take no quantifier with the "v" flag
      }
    }
    if (starts("(?<")) {
      pos_ += 3;
      auto name = group_name();
      if (!name) return std::unexpected(name.error());
      out_ += "(?<" + std::string(*name) + ">";
      ++captures_;
      return true;
    }
    return error("an unsupported group");
  }

  // Accepts "*", "+", "?", "{n}", "{n,}" and "{n,m}", each optionally followed by "?" for
  // laziness.
  Result<void> quantifier() {
    if (!can_quantify_) return error("a quantifier with nothing to repeat");
    if (in_[pos_] == '{') {
      const std::size_t start = pos_++;
      auto number = [&]() -> std::optional<std::uint32_t> {
        const std::size_t from = pos_;
        while (pos_ < in_.size() && is_digit(in_[pos_])) ++pos_;
        if (pos_ == from) return std::nullopt;
        std::uint64_t value = 0;
        // Digits stop accumulating once the value passes 65535, so a long digit run cannot
        // overflow. Any larger count is reported as 65536, which the range check below rejects.
        for (std::size_t i = from; i < pos_ && value <= kMaxRepeat; ++i) {
          value = value * 10 + static_cast<std::uint64_t>(in_[i] - '0');
        }
        if (value > kMaxRepeat) return kMaxRepeat + 1;
        return static_cast<std::uint32_t>(value);
      };
      const auto low = number();
      std::optional<std::uint32_t> high = low;
      bool open_ended = false;
      if (low && at(0, ',')) {
        ++pos_;
        high = number();
        open_ended = !high;
      }
      // A "{" that does not form a complete quantifier is rejected, not taken as a literal.
      if (!low || !at(0, '}')) {
        pos_ = start;
        return error("a lone \"{\"");
      }
      ++pos_;
      if (*low > kMaxRepeat || (high && *high > kMaxRepeat)) {
        return error("a repeat count above 65535");
      }
      if (high && *high < *low) return error("numbers out of order in a quantifier");
      out_ += '{';
      out_ += std::to_string(*low);
      // Output is normalized: "{3,3}" becomes "{3}", and "{3,}" stays open-ended.
      if (open_ended) {
        out_ += ',';
      } else if (high != low) {
        out_ += ',';
        out_ += std::to_string(*high);
      }
      out_ += '}';
    } else {
      out_ += in_[pos_++];
    }
    if (at(0, '?')) {
      out_ += '?';
      ++pos_;
    }
    // A quantifier cannot itself be quantified, so "a**" fails; the lazy "?" was already consumed
    // above.
    can_quantify_ = false;
    return {};
  }

  // Reads hex digits: exactly `count`, or when count is 0 a braced run.
  std::optional<char32_t> hex_digits(std::size_t count) {
    std::size_t end = pos_ + count;
    std::size_t from = pos_;
    if (count == 0) {
      if (!at(0, '{')) return std::nullopt;
      from = pos_ + 1;
      end = in_.find('}', from);
      if (end == std::string_view::npos || end == from) return std::nullopt;
    }
    if (end > in_.size()) return std::nullopt;
    std::uint32_t value = 0;
    for (std::size_t i = from; i < end; ++i) {
      if (!is_hex(in_[i])) return std::nullopt;
      value = value * 16 + static_cast<std::uint32_t>(
                               is_digit(in_[i]) ? in_[i] - '0' : (in_[i] | 0x20) - 'a' + 10);
      // Values above 0x10FFFF are rejected during accumulation, which also bounds the sum.
      if (value > 0x10FFFF) return std::nullopt;
    }
    // The braced form also skips its closing "}". On failure `pos_` is left unchanged.
    pos_ = count == 0 ? end + 1 : end;
    return value;
  }

  // A character escape after "\" (pos_ at the letter); nullopt if it is none.
  Result<std::optional<char32_t>> character_escape(bool in_class) {
    const char c = in_[pos_];
    constexpr std::string_view kControlLetters = "fnrtv";
    constexpr std::u32string_view kControls = U"\f\n\r\t\v";
    if (const std::size_t i = kControlLetters.find(c); i != std::string_view::npos) {
      ++pos_;
      return std::optional<char32_t>(kControls[i]);
    }
    switch (c) {
      case 'c':
        // "\c" plus a letter gives the letter modulo 32; "\cJ" is 74 % 32 = 10, a line feed.
        if (pos_ + 1 < in_.size() && is_alpha(in_[pos_ + 1])) {
          pos_ += 2;
          return std::optional<char32_t>(static_cast<char32_t>(in_[pos_ - 1] % 32));
        }
        return error("\"\\c\" without a letter");
      case '0':
        // "\0" is only NUL when no digit follows, since "\01" would be an octal escape.
        if (pos_ + 1 < in_.size() && is_digit(in_[pos_ + 1])) return error("an octal escape");
        ++pos_;
        return std::optional<char32_t>(U'\0');
      case 'x': {
        ++pos_;
        auto value = hex_digits(2);
        if (!value) return error("\"\\x\" without two hex digits");
        return std::optional<char32_t>(*value);
      }
      case 'u': {
        ++pos_;
        auto value = at(0, '{') ? hex_digits(0) : hex_digits(4);
        if (!value) return error("an invalid \"\\u\" escape");
        if (*value >= 0xD800 && *value <= 0xDBFF && starts("\\u")) {
          const std::size_t save = pos_;
          pos_ += 2;
          auto low = hex_digits(4);
          if (low && *low >= 0xDC00 && *low <= 0xDFFF) {
            return std::optional<char32_t>(0x10000 + ((*value - 0xD800) << 10) + (*low - 0xDC00));
          }
          // The second escape is not a low surrogate, so it is left to be read as its own escape.
          pos_ = save;
        }
        if (*value >= 0xD800 && *value <= 0xDFFF) return error("a lone surrogate");
        return std::optional<char32_t>(*value);
      }
      default:
        break;
    }
    // Identity escapes: syntax characters anywhere, and the class punctuators only inside a class.
    constexpr std::string_view kSyntax = "^$\\.*+?()[]{}|/";
    constexpr std::string_view kClassPunctuators = "&-!#%,:;<=>@`~";
    if (kSyntax.find(c) != std::string_view::npos ||
        (in_class && kClassPunctuators.find(c) != std::string_view::npos)) {
      ++pos_;
      return std::optional<char32_t>(static_cast<char32_t>(c));
    }
    // An empty optional means the letter is not a character escape; callers turn that into an
    // error or try another reading.
    return std::optional<char32_t>();
  }

  // \d \D \w \W \s \S \p{..} \P{..} (pos_ at the letter); nullopt if none.
  Result<std::optional<CharSet>> class_escape() {
    const char c = in_[pos_];
    switch (c) {
      case 'd':
      case 'D':
        ++pos_;
        // "\d", "\w" and "\s" are given explicit ASCII or JavaScript bodies, so they do not depend
        // on PCRE2's own class definitions.
        return std::optional<CharSet>(CharSet{.body = "0-9", .negated = c == 'D'});
      case 'w':
      case 'W':
        ++pos_;
        return std::optional<CharSet>(CharSet{.body = "A-Za-z0-9_", .negated = c == 'W'});
      case 's':
      case 'S':
        ++pos_;
        return std::optional<CharSet>(
            CharSet{.body = std::string(kJsSpaceBody), .negated = c == 'S'});
      case 'p':
      case 'P': {
        // "\p{...}" and "\P{...}" keep their form inside the body. Negation stays in the "\P"
        // spelling, so the set remains flat and can join a union.
        const std::size_t close = in_.find('}', pos_);
        if (!at(1, '{') || close == std::string_view::npos)
          return error("an invalid property escape");
        auto property = pcre_property(in_.substr(pos_ + 2, close - pos_ - 2));
        if (!property) return error("an unsupported Unicode property");
        pos_ = close + 1;
        return std::optional<CharSet>(CharSet{.body = std::string(c == 'p' ? "\\p{" : "\\P{") +
                                                      std::string(*property) + "}"});
      }
      default:
        return std::optional<CharSet>();
    }
  }

  // Escapes are tried in order: word boundaries, back-references, named back-references, class
  // escapes, then character escapes; any other letter is an error.
  Result<void> escape() {
    ++pos_;  // the backslash
    if (pos_ >= in_.size()) return error("a trailing \"\\\"");
    const char c = in_[pos_];
    if (c == 'b' || c == 'B') {
      out_ += '\\';
      out_ += c;  // word boundaries; \w is ASCII in both engines here
      ++pos_;
      can_quantify_ = false;
      return {};
    }
    // Up to six digits are taken as one back-reference and written "\g{n}", so a following
    // character cannot be read as part of the number.
    if (c >= '1' && c <= '9') {
      std::size_t end = pos_;
      while (end < in_.size() && is_digit(in_[end]) && end - pos_ < 6) ++end;
      out_ += "\\g{" + std::string(in_.substr(pos_, end - pos_)) + "}";
      pos_ = end;
      can_quantify_ = true;
      return {};
    }
    if (c == 'k') {
      if (!at(1, '<')) return error("\"\\k\" without a group name");
      pos_ += 2;
      auto name = group_name();
      if (!name) return std::unexpected(name.error());
      out_ += "\\k<" + std::string(*name) + ">";
      can_quantify_ = true;
      return {};
    }
    auto set = class_escape();
    if (!set) return std::unexpected(set.error());
    if (*set) {
      out_ += (*set)->atom();
      can_quantify_ = true;
      return {};
    }
    auto ch = character_escape(false);
    if (!ch) return std::unexpected(ch.error());
    if (!*ch) return error(std::string("the escape \"\\") + c + "\"");
    append_literal(**ch);
    can_quantify_ = true;
    return {};
  }

  // One ClassSetCharacter, or nullopt when the next thing is not a character.
  Result<std::optional<char32_t>> class_character() {
    // Inside a class "\b" means backspace (U+0008), not a word boundary.
    const char c = in_[pos_];
    if (c == '\\') {
      ++pos_;
      if (pos_ >= in_.size()) return error("a trailing \"\\\"");
      if (in_[pos_] == 'b') {
        ++pos_;
        return std::optional<char32_t>(U'\b');
      }
      auto ch = character_escape(true);
      if (!ch) return std::unexpected(ch.error());
      if (!*ch) return error(std::string("the escape \"\\") + in_[pos_] + "\" in a class");
      return *ch;
    }
    // With "v"-flag rules these syntax characters must be escaped inside a class.
    if (std::string_view("()[]{}/-|").find(c) != std::string_view::npos) {
      return error(std::string("an unescaped \"") + c + "\" in a class");
    }
    // Doubled reserved punctuators such as "!!" are errors; "&&" and "--" never reach here because
    // character_class handles them first.
    if (pos_ + 1 < in_.size() && in_[pos_ + 1] == c &&
        std::string_view("&!#$%*+,.:;<=>?@^`~").find(c) != std::string_view::npos) {
      return error(std::string("the reserved \"") + c + c + "\" in a class");
    }
    ++pos_;
    return std::optional<char32_t>(static_cast<char32_t>(static_cast<unsigned char>(c)));
  }

  // A ClassSetOperand: a nested class, a class escape or one character.
  Result<CharSet> class_operand(std::size_t depth, std::optional<char32_t>* single) {
    // `single` is set only when the operand is one character, so the caller can tell whether it
    // may start a range.
    if (single) *single = std::nullopt;
    if (in_[pos_] == '[') return character_class(depth + 1);
    if (in_[pos_] == '\\' && pos_ + 1 < in_.size()) {
      if (in_[pos_ + 1] == 'q') return error("\"\\q{...}\" string sets");
      ++pos_;
      auto set = class_escape();
      if (!set) return std::unexpected(set.error());
      if (*set) return **set;
      // The letter after "\" is not a class escape, so the backslash is restored for
      // class_character to read.
      --pos_;
    }
    auto ch = class_character();
    if (!ch) return std::unexpected(ch.error());
    if (single) *single = *ch;
    return CharSet{.body = code_point_escape(**ch)};
  }

  // "[" ... "]" with the "v" flag's nested classes, "--" and "&&".
  Result<CharSet> character_class(std::size_t depth) {
    // Bodies are built from escaped code points ("\x{..}"), so no PCRE2 class syntax leaks through
    // from the source.
    if (depth >= kMaxClassNesting) return error("classes nested too deeply");
    ++pos_;  // "["
    bool negated = false;
    if (at(0, '^')) {
      negated = true;
      ++pos_;
    }
    std::vector<CharSet> operands;
    bool first_is_range = false;  // a range cannot be an operand of "--" or "&&"
    enum class Kind { unknown, union_, subtraction, intersection } kind = Kind::unknown;
    while (true) {
      if (pos_ >= in_.size()) return error("an unclosed class");
      if (in_[pos_] == ']') {
        ++pos_;
        break;
      }
      // "--" and "&&" need an operand before them; they cannot follow a leading range or follow
      // the other operator, and all operators in one class must be the same kind.
      if (starts("--") || starts("&&")) {
        const Kind wanted = starts("--") ? Kind::subtraction : Kind::intersection;
        if (operands.empty() || first_is_range || (kind != Kind::unknown && kind != wanted)) {
          return error("a misplaced \"--\" or \"&&\"");
        }
        kind = wanted;
        pos_ += 2;
        if (pos_ >= in_.size() || in_[pos_] == ']') return error("a set operation without operand");
        if (wanted == Kind::intersection && in_[pos_] == '&') return error("\"&&&\" in a class");
        std::optional<char32_t> single;
        auto operand = class_operand(depth, &single);
        if (!operand) return std::unexpected(operand.error());
        operands.push_back(std::move(*operand));
        continue;
      }
      // After a set operation, any operand not introduced by the same operator would mix the two
      // forms.
      if (kind == Kind::subtraction || kind == Kind::intersection) {
        return error("a set operation mixed with a union");
      }
      // A second operand without an operator makes the class a union, so "[ab--c]" fails at "--".
      if (operands.size() == 1 && kind == Kind::unknown) kind = Kind::union_;
      std::optional<char32_t> low;
      auto operand = class_operand(depth, &low);
      if (!operand) return std::unexpected(operand.error());
      // A single character followed by a lone "-" starts a range; "--" is left as subtraction.
      if (low && at(0, '-') && !at(1, '-')) {
        ++pos_;
        if (pos_ >= in_.size()) return error("an unclosed class");
        auto high = class_character();
        if (!high) return std::unexpected(high.error());
        if (**high < *low) return error("a range out of order in a class");
        operand = CharSet{.body = code_point_escape(*low) + "-" + code_point_escape(**high)};
        first_is_range = operands.empty();
      }
      operands.push_back(std::move(*operand));
    }

    CharSet result;
    // Subtraction and intersection become lookaheads over the later operands, followed by the
    // first operand consuming one character. "[\w--\d]" gives "(?:(?![0-9])[A-Za-z0-9_])".
    if (kind == Kind::subtraction || kind == Kind::intersection) {
      std::string group = "(?:";
      for (std::size_t i = 1; i < operands.size(); ++i) {
        group += (kind == Kind::subtraction ? "(?!" : "(?=") + operands[i].atom() + ")";
      }
      result.group = group + operands[0].atom() + ")";
    } else if (std::ranges::all_of(operands,
                                   [](const CharSet& s) { return s.flat() && !s.negated; })) {
      for (const CharSet& s : operands) result.body += s.body;
    } else {
      // Any negated or group operand forces an alternation of the operands' atoms.
      std::string group = "(?:";
      for (std::size_t i = 0; i < operands.size(); ++i) {
        if (i > 0) group += '|';
        group += operands[i].atom();
      }
      result.group = group + ")";
    }
    return negated ? negate(std::move(result)) : result;
  }

  std::string_view in_;
  std::size_t pos_ = 0;
  std::string out_;
  // Number of capturing groups, plain and named, returned with the translation.
  std::uint32_t captures_ = 0;
  // Whether the last emitted atom may take a quantifier; false at the start, so a leading "*"
  // fails.
  bool can_quantify_ = false;
};

// Backtracking bounds: a hostile pattern or subject ends as "no match".
constexpr std::uint32_t kMatchLimit = 10'000'000;
// Bounds backtracking depth; exceeding it makes the match fail with an error code, which callers
// treat as no match.
constexpr std::uint32_t kDepthLimit = 100'000;
// pcre2_set_heap_limit counts kibibytes, so this is 64 MiB.
constexpr std::size_t kHeapLimitKiB = 64 * 1024;
// The JIT keeps its backtracking state on a stack of its own; the default
// 32 KiB is spent after a few thousand repetitions of a group.
constexpr std::size_t kJitStackStart = 32 * 1024;
constexpr std::size_t kJitStackMax = 4 * 1024 * 1024;

// Called by PCRE2 at each JIT match; each thread creates its own stack on first use and frees it
// when the thread exits.
pcre2_jit_stack* thread_jit_stack(void*) {
  struct Holder {
    pcre2_jit_stack* stack = pcre2_jit_stack_create(kJitStackStart, kJitStackMax, nullptr);
    ~Holder() { pcre2_jit_stack_free(stack); }
  };
  thread_local Holder holder;
  return holder.stack;  // null falls back to the 32 KiB machine stack
}

pcre2_match_context* match_context() {
  // Built once and shared by all threads; the JIT-stack callback gives each thread its own stack.
  static pcre2_match_context* const context = [] {
    pcre2_match_context* c = pcre2_match_context_create(nullptr);
    pcre2_set_match_limit(c, kMatchLimit);
    pcre2_set_depth_limit(c, kDepthLimit);
    pcre2_set_heap_limit(c, kHeapLimitKiB);
    pcre2_jit_stack_assign(c, thread_jit_stack, nullptr);
    return c;
  }();
  return context;
}

// One match block per thread, grown to the largest expression seen, so a
// match allocates nothing.
struct ThreadMatchData {
  pcre2_match_data* data = nullptr;
  std::uint32_t pairs = 0;
  ~ThreadMatchData() { pcre2_match_data_free(data); }

  // The block only grows, to at least 16 pairs. If allocation fails it returns null with `pairs`
  // reset to 0, and callers report no match.
  pcre2_match_data* get(std::uint32_t wanted_pairs) {
    if (wanted_pairs > pairs) {
      pcre2_match_data_free(data);
      pairs = std::max<std::uint32_t>(wanted_pairs, 16);
      data = pcre2_match_data_create(pairs, nullptr);
      if (!data) pairs = 0;
    }
    return data;
  }
};

thread_local ThreadMatchData thread_match_data;

// Runs the JIT, and the interpreter when the JIT's stack runs out.
int run_match(const pcre2_code* code, std::string_view subject, pcre2_match_data* data) {
  const auto* text = reinterpret_cast<PCRE2_SPTR>(subject.data());
  // rc > 0 is a match. Zero or a negative code, including hitting any limit, means no match to
  // both callers.
  int rc = pcre2_match(code, text, subject.size(), 0, 0, data, match_context());
  if (rc == PCRE2_ERROR_JIT_STACKLIMIT) {
    rc = pcre2_match(code, text, subject.size(), 0, PCRE2_NO_JIT, data, match_context());
  }
  return rc;
}

}  // namespace

Result<TranslatedRegexp> translate_js_regexp(std::string_view source) {
  return Translator(source).run();
}

Result<Regex> Regex::compile(std::string_view pcre_source, bool ignore_case) {
  // PCRE2_UTF makes PCRE2 read pattern and subject as UTF-8; PCRE2_NEVER_BACKSLASH_C rejects "\C",
  // which could match half a character.
  std::uint32_t options = PCRE2_UTF | PCRE2_NEVER_BACKSLASH_C;
  if (ignore_case) options |= PCRE2_CASELESS;
  int error_code = 0;
  PCRE2_SIZE error_offset = 0;
  pcre2_code* code =
      pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pcre_source.data()), pcre_source.size(), options,
                    &error_code, &error_offset, nullptr);
  if (!code) {
    PCRE2_UCHAR message[256];
    pcre2_get_error_message(error_code, message, sizeof message);
    return fail("regular expression does not compile: " +
                std::string(reinterpret_cast<const char*>(message)));
  }
  // Without the JIT (unsupported CPU) the interpreter runs, within the same limits.
  pcre2_jit_compile(code, PCRE2_JIT_COMPLETE);
  Regex regex;
  // The capture count sizes the match block: one pair for the whole match plus one per group.
  pcre2_pattern_info(code, PCRE2_INFO_CAPTURECOUNT, &regex.capture_count_);
  // The compiled code is shared by copies of the Regex and freed with the last copy.
  regex.code_ = std::shared_ptr<pcre2_code>(code, pcre2_code_free);
  return regex;
}

bool Regex::matches(std::string_view subject) const {
  pcre2_match_data* data = thread_match_data.get(capture_count_ + 1);
  return data && run_match(code_.get(), subject, data) > 0;
}

// `groups` are capture numbers and must not exceed capture_count_. `values` receives one entry per
// requested group in that order, with nullopt for a group that did not take part. On no match,
// `values` is left untouched.
bool Regex::match(std::string_view subject, std::span<const std::uint32_t> groups,
                  std::vector<std::optional<std::string>>& values) const {
  pcre2_match_data* data = thread_match_data.get(capture_count_ + 1);
  if (!data || run_match(code_.get(), subject, data) <= 0) return false;
  const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(data);
  values.clear();
  for (std::uint32_t group : groups) {
    const PCRE2_SIZE start = ovector[2 * group], end = ovector[2 * group + 1];
    if (start == PCRE2_UNSET) {
      values.emplace_back();
    } else {
      values.emplace_back(subject.substr(start, end - start));
    }
  }
  return true;
}

}  // namespace morvane::url_pattern_detail
