// The JavaScript-to-PCRE2 translation of regexp groups, checked on subjects
// that URL components could never carry (newlines, spaces, raw Unicode), so
// each difference between the two engines shows.
#include "support/url_pattern_regexp.h"

#include <gtest/gtest.h>

namespace morvane::url_pattern_detail {
namespace {

Result<Regex> compile_js(std::string_view js, bool ignore_case = false) {
  auto translated = translate_js_regexp(js);
  if (!translated) return std::unexpected(translated.error());
  return Regex::compile("^(?:" + translated->source + ")\\z", ignore_case);
}

TEST(UrlPatternRegexp, MeansWhatJavaScriptMeans) {
  struct Case {
    const char* regexp;
    const char* subject;
    bool match;
  };
  const Case cases[] = {
      {"\\d+", "0123456789", true},
      {"\\d", "\u0663", false},  // ARABIC-INDIC DIGIT THREE: JavaScript's \d is ASCII
      {"\\w+", "az_AZ09", true},
      {"\\w", "é", false},
      {"\\W", "é", true},
      {"\\s", "\u00a0", true},  // JavaScript's \s is Unicode white space...
      {"\\s", "\ufeff", true},
      {"\\s", "\u0085", false},  // ...without NEL
      {"\\S", "\u2028", false},
      {".", "a", true},
      {".", "\n", false},
      {".", "\r", false},
      {".", "\u2028", false},
      {".", "\u0085", true},
      {"a$", "a\n", false},  // "$" is the end, not "before a final newline"
      {"[^]", "\n", true},
      {"[]", "a", false},
      {"\\v", "\v", true},  // a character, not PCRE2's vertical-space class
      {"\\v", "\n", false},
      {"\\cJ", "\n", true},
      {"\\0", std::string_view("\0", 1).data(), true},
      {"\\x41\\u0042\\u{43}", "ABC", true},
      {"\\u{1F600}", "😀", true},
      {"\\uD83D\\uDE00", "😀", true},  // a surrogate pair is one code point
      {"\\/\\.\\*", "/.*", true},
      {"[[:alpha:]]", "b", false},  // a nested class of ":alph", not a POSIX class
      {"[[:alpha:]]", ":", true},
      {"[[a-z]--[aeiou]]+", "bcd", true},
      {"[[a-z]--[aeiou]]+", "bad", false},
      {"[\\w&&[^_]]", "_", false},
      {"[\\w&&[^_]]", "a", true},
      {"[\\d\\s]", " ", true},
      {"[^\\d]", "a", true},
      {"[^\\d]", "1", false},
      {"[^[a-c][x-z]]", "d", true},
      {"[^[a-c][x-z]]", "y", false},
      {"[\\D\\d]", "é", true},
      {"[\\S]", " ", false},
      {"[\\-\\]]+", "-]", true},
      {"(?<x>a)\\k<x>", "aa", true},
      {"(?<x>a)\\1", "aa", true},
      {"a{2}", "aa", true},
      {"a{2}", "a", false},
      {"a{2,}b?", "aaa", true},
      {"(?:ab)+?|c", "c", true},
      {"(?=a)\\w", "a", true},
      {"(?!a)\\w", "a", false},
      {"(?<=a)b", "ab", false},  // anchored: the subject must be "b" alone
      {"\\p{Lu}", "É", true},
      {"\\p{Lu}", "e", false},
      {"[\\p{Nd}]", "\u0663", true},
      {"\\bfoo\\b", "foo", true},
  };
  for (const Case& c : cases) {
    auto regex = compile_js(c.regexp);
    ASSERT_TRUE(regex) << c.regexp << ": " << regex.error().message;
    // "\0" needs its length; every other subject is a C string.
    const std::string_view subject =
        std::string_view(c.regexp) == "\\0" ? std::string_view("\0", 1) : c.subject;
    EXPECT_EQ(regex->matches(subject), c.match) << c.regexp << " vs " << c.subject;
  }
}

TEST(UrlPatternRegexp, IgnoresCaseAcrossUnicode) {
  auto regex = compile_js("caf\\u00e9", true);
  ASSERT_TRUE(regex);
  EXPECT_TRUE(regex->matches("CAFÉ"));
  EXPECT_FALSE(compile_js("caf\\u00e9")->matches("CAFÉ"));
}

TEST(UrlPatternRegexp, RefusesWhatWouldReadDifferently) {
  for (const char* regexp : {"a**",        "a++",
                             "a?*",        "*a",
                             "{",          "a{",
                             "a{1",        "}",
                             "]",          "a{2,1}",
                             "a{99999}",   "(?i)a",
                             "(?i:a)",     "(?P<x>a)",
                             "(?<a$b>x)",  "\\a",
                             "\\e",        "\\z",
                             "\\A",        "\\Z",
                             "\\G",        "\\K",
                             "\\Qa\\E",    "\\h",
                             "\\R",        "\\X",
                             "\\-",        "\\01",
                             "\\c1",       "\\x4",
                             "\\u12",      "\\u{110000}",
                             "\\uD800",    "\\p{Script=Greek}",
                             "\\p{Greek}", "(?=a)*",
                             "^*",         "[a-]",
                             "[-a]",       "[a--]",
                             "[a&&&b]",    "[&&a]",
                             "[a-z&&b]",   "[ab--c]",
                             "[a--b&&c]",  "[z-a]",
                             "[\\q{abc}]", "[(]",
                             "[a&&]",      "[!!]",
                             "(a",         "a)",
                             "[a",         "\\"}) {
    EXPECT_FALSE(translate_js_regexp(regexp)) << regexp;
  }
  // Translated fine, refused by PCRE2 when compiled: the error is a value too.
  for (const char* regexp : {"\\1", "(?<=a+)b", "(?<x>a)(?<x>b)"}) {
    EXPECT_FALSE(compile_js(regexp)) << regexp;
  }
}

}  // namespace
}  // namespace morvane::url_pattern_detail
