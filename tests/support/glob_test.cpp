#include "support/glob.h"

#include <fnmatch.h>
#include <gtest/gtest.h>

#include <random>
#include <string>

namespace morvane {
namespace {

bool glob_matches(std::string_view pattern, std::string_view text) {
  auto glob = Glob::compile(pattern);
  EXPECT_TRUE(glob) << pattern;
  return glob && glob->matches(text);
}

TEST(Glob, MatchesTheDocumentedSyntax) {
  struct Case {
    const char* pattern;
    const char* text;
    bool match;
  };
  const Case cases[] = {
      {"main", "main", true},
      {"main", "main2", false},
      {"main", "Main", false},  // case-sensitive
      {"main", "mai", false},
      {"", "", true},
      {"", "a", false},
      {"*", "", true},
      {"*", "any/thing with spaces", true},  // "*" crosses "/"
      {"a*/c", "a/b/c", true},
      {"*main*", "the-main-window", true},
      {"m?in", "main", true},
      {"m?in", "min", false},
      {"?", "/", true},
      {"?", "é", true},  // one character, two bytes
      {"??", "é", false},
      {"win[0-9]", "win7", true},
      {"win[0-9]", "winA", false},
      {"win[!0-9]", "winA", true},
      {"win[^0-9]", "win7", false},  // "^" negates as "!" does
      {"[]]", "]", true},            // "]" first is a member
      {"[!]]", "a", true},
      {"[!]]", "]", false},
      {"[a-]", "-", true},  // "-" last is a member
      {"[-a]", "-", true},
      {"[a-c-e]", "-", true},
      {"[a-c-e]", "d", false},
      {"[z-a]", "m", false},  // a reversed range is empty
      {"[é-ê]", "ê", true},   // ranges of code points
      {"[\\]]", "]", true},   // backslash escapes inside a class
      {"\\*", "*", true},
      {"\\*", "a", false},
      {"\\a", "a", true},
      {"a\\", "a", false},  // a trailing backslash matches nothing
      {"a\\", "a\\", false},
      {"[ab", "[ab", true},  // an unclosed "[" is an ordinary character
      {"[ab", "a", false},
      {"[!", "[!", true},
      {"*[", "x[", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(glob_matches(c.pattern, c.text), c.match) << c.pattern << " vs " << c.text;
  }
}

TEST(Glob, HandlesBytesThatAreNotUtf8AndNul) {
  EXPECT_TRUE(glob_matches("?", "\xff"));
  EXPECT_TRUE(glob_matches("\xff*", "\xff\xfe"));
  EXPECT_FALSE(glob_matches("\xfe", "\xff"));
  EXPECT_TRUE(glob_matches("?", "\xc3"));  // a truncated sequence is one stray byte
  EXPECT_TRUE(glob_matches("??", "\xe2\x82"));
  EXPECT_TRUE(glob_matches(std::string_view("a\0*", 3), std::string_view("a\0bc", 4)));
  EXPECT_FALSE(glob_matches(std::string_view("a\0", 2), "a"));
}

TEST(Glob, StaysPolynomialOnPathologicalPatterns) {
  // Exponential for a naive backtracking matcher; text length times pattern
  // length at worst here. Long runs of "*" or of unclosed "[" stay linear.
  std::string pattern;
  for (int i = 0; i < 100; ++i) pattern += "*a";
  pattern += "b";
  EXPECT_FALSE(glob_matches(pattern, std::string(5000, 'a')));
  EXPECT_TRUE(glob_matches(std::string(1 << 16, '*'), std::string(1 << 16, 'x')));
  EXPECT_TRUE(glob_matches(std::string(1 << 16, '['), std::string(1 << 16, '[')));
}

// glibc fnmatch(3) with flags 0 is the reference, on patterns and texts from a
// small alphabet dense in special characters. Two deliberate differences:
// - A "[" whose class never closes: glibc reads it as an ordinary character but
//   in some positions gives up with "no match" instead (for example "[a-" does
//   not match the text "[a-"); we read it as an ordinary character everywhere.
//   For such patterns we only require that every glibc match is ours too.
// - Texts are ASCII: glibc 2.36 in C.UTF-8 is inconsistent on multi-byte
//   characters ("?" and "??" both match "é"), so code points are checked by
//   the table above instead.
bool has_unclosed_class(std::string_view pattern) {
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] == '\\') {
      ++i;
      continue;
    }
    if (pattern[i] != '[') continue;
    std::size_t p = i + 1;
    if (p < pattern.size() && (pattern[p] == '!' || pattern[p] == '^')) ++p;
    if (p < pattern.size() && pattern[p] == ']') ++p;
    for (; p < pattern.size() && pattern[p] != ']'; ++p) {
      if (pattern[p] == '\\') ++p;
    }
    if (p >= pattern.size()) return true;
    i = p;
  }
  return false;
}

TEST(Glob, AgreesWithGlibcFnmatch) {
  const std::string alphabet = "ab/*?[]!-^\\";
  std::mt19937 random(20240611);
  auto pick = [&](int max_length) {
    std::string out(std::uniform_int_distribution<std::size_t>(0, std::size_t(max_length))(random),
                    ' ');
    for (char& c : out)
      c = alphabet[std::uniform_int_distribution<std::size_t>(0, alphabet.size() - 1)(random)];
    return out;
  };

  int compared = 0, matched = 0, unclosed = 0;
  for (int i = 0; i < 6000; ++i) {
    const std::string pattern = pick(7);
    const bool lenient = has_unclosed_class(pattern);
    unclosed += lenient ? 1 : 0;
    auto glob = Glob::compile(pattern);
    ASSERT_TRUE(glob);
    for (int j = 0; j < 4; ++j) {
      const std::string text = pick(6);
      const bool expected = fnmatch(pattern.c_str(), text.c_str(), 0) == 0;
      const bool actual = glob->matches(text);
      if (lenient && !expected) continue;
      ASSERT_EQ(actual, expected) << "pattern \"" << pattern << "\" text \"" << text << '"';
      ++compared;
      matched += expected ? 1 : 0;
    }
  }
  EXPECT_GT(compared, 15000);
  EXPECT_GT(matched, 500);  // not all trivial misses
  EXPECT_GT(unclosed, 100);
  std::printf("glob vs fnmatch: %d cases agree, %d of them matches\n", compared, matched);
}

}  // namespace
}  // namespace morvane
