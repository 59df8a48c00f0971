/*
 * Parses semantic version strings into a numeric core plus pre-release and build identifier lists,
 * prints them back, and orders them. Version::parse peels off build metadata after the first '+',
 * then pre-release after the first '-' of what is left, then reads three dot-separated numbers;
 * each failure message quotes the whole input. Ordering compares the three numbers, then
 * pre-release (a release ranks above), then build metadata. Both identifier lists go through one
 * shared comparison that compares numeric identifiers of any length by digit count.
 */
#include "support/semver.h"

#include <algorithm>
#include <charconv>

namespace morvane {

namespace {

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

bool is_identifier_char(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

bool is_numeric(std::string_view s) {
  return !s.empty() && std::ranges::all_of(s, is_digit);
}

// Accepts "0" but rejects "00" and "012". from_chars reports out-of-range past 2^64-1, so
// "18446744073709551616" gives "... is too large".
Result<std::uint64_t> parse_number(std::string_view text, std::string_view what) {
  if (!is_numeric(text)) return fail(std::string(what) + " is not a number");
  if (text.size() > 1 && text[0] == '0') return fail(std::string(what) + " has a leading zero");
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc{} || end != text.data() + text.size()) {
    return fail(std::string(what) + " is too large");
  }
  return value;
}

// Splits "a.b.c" into identifiers; every identifier must be non-empty and of
// [0-9A-Za-z-]; pre-release numbers must not have leading zeros.
Result<std::vector<std::string>> parse_identifiers(std::string_view text, bool pre_release) {
  std::vector<std::string> out;
  const std::string_view what = pre_release ? "pre-release" : "build metadata";
  for (std::size_t start = 0;;) {
    // find returns npos when no dot is left, and min clamps it to the end so the last identifier
    // runs to the end of the text. For "alpha.1" this gives "alpha", then "1". A trailing dot
    // ("1.") or empty text leaves an empty identifier and fails, so "1.0.0-" is rejected.
    const std::size_t dot = std::min(text.find('.', start), text.size());
    const std::string_view id = text.substr(start, dot - start);
    if (id.empty()) return fail("empty " + std::string(what) + " identifier");
    if (!std::ranges::all_of(id, is_identifier_char)) {
      return fail("invalid character in " + std::string(what) + " identifier \"" + std::string(id) +
                  "\"");
    }
    // Only pre-release numbers are checked, so build metadata may keep "01".
    if (pre_release && is_numeric(id) && id.size() > 1 && id[0] == '0') {
      return fail("pre-release identifier \"" + std::string(id) + "\" has a leading zero");
    }
    out.emplace_back(id);
    if (dot == text.size()) return out;
    start = dot + 1;
  }
}

// Numeric identifiers of any length compare by value without overflow: strip
// leading zeros, then the longer digit string is larger.
std::strong_ordering compare_numeric(std::string_view a, std::string_view b) {
  // An all-zero string has no non-zero digit, so npos is clamped and everything is removed: "000"
  // and "0" both become empty and compare equal. "010" against "9" becomes "10" against "9", and
  // the longer one wins.
  a.remove_prefix(std::min(a.find_first_not_of('0'), a.size()));
  b.remove_prefix(std::min(b.find_first_not_of('0'), b.size()));
  if (auto c = a.size() <=> b.size(); c != 0) return c;
  return a.compare(b) <=> 0;
}

std::strong_ordering compare_identifiers(const std::vector<std::string>& a,
                                         const std::vector<std::string>& b) {
  const std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    const bool a_num = is_numeric(a[i]), b_num = is_numeric(b[i]);
    std::strong_ordering c = std::strong_ordering::equal;
    if (a_num && b_num) {
      c = compare_numeric(a[i], b[i]);
    } else if (a_num != b_num) {
      // A numeric identifier ranks below an alphanumeric one.
      c = a_num ? std::strong_ordering::less : std::strong_ordering::greater;
    } else {
      c = a[i].compare(b[i]) <=> 0;
    }
    if (c != 0) return c;
  }
  // When all shared identifiers are equal, the shorter list ranks lower, so "alpha" < "alpha.1".
  if (auto c = a.size() <=> b.size(); c != 0) return c;
  // Equal by value yet spelled differently ("01" and "1", build metadata only):
  // the text decides, so that only equal versions are equivalent.
  return a <=> b;
}

}  // namespace

Result<Version> Version::parse(std::string_view text) {
  Version v;
  std::string_view core = text;
  // '+' is split off first, so a '-' inside build metadata ("1.0.0+a-b") is not read as a
  // pre-release.
  const std::size_t plus = text.find('+');
  if (plus != std::string_view::npos) {
    auto build = parse_identifiers(text.substr(plus + 1), false);
    if (!build)
      return fail("invalid version \"" + std::string(text) + "\": " + build.error().message);
    v.build = std::move(*build);
    core = text.substr(0, plus);
  }
  const std::size_t dash = core.find('-');
  if (dash != std::string_view::npos) {
    auto pre = parse_identifiers(core.substr(dash + 1), true);
    if (!pre) return fail("invalid version \"" + std::string(text) + "\": " + pre.error().message);
    v.pre = std::move(*pre);
    core = core.substr(0, dash);
  }
  std::uint64_t* parts[] = {&v.major, &v.minor, &v.patch};
  constexpr std::string_view names[] = {"major version", "minor version", "patch version"};
  for (std::size_t i = 0; i < 3; ++i) {
    const std::size_t dot = i < 2 ? core.find('.') : core.size();
    if (dot == std::string_view::npos) {
      return fail("invalid version \"" + std::string(text) + "\": expected major.minor.patch");
    }
    auto number = parse_number(core.substr(0, dot), names[i]);
    if (!number)
      return fail("invalid version \"" + std::string(text) + "\": " + number.error().message);
    *parts[i] = *number;
    // For patch, dot equals the size, and dot + 1 would make substr throw. The clamp leaves an
    // empty view instead.
    core = core.substr(std::min(dot + 1, core.size()));
  }
  return v;
}

std::string Version::to_string() const {
  std::string out =
      std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
  // The lead character goes only before the first identifier, so an empty list appends nothing.
  auto append = [&out](char lead, const std::vector<std::string>& ids) {
    for (std::size_t i = 0; i < ids.size(); ++i) {
      out += i == 0 ? lead : '.';
      out += ids[i];
    }
  };
  append('-', pre);
  append('+', build);
  return out;
}

std::strong_ordering operator<=>(const Version& a, const Version& b) {
  if (auto c = a.major <=> b.major; c != 0) return c;
  if (auto c = a.minor <=> b.minor; c != 0) return c;
  if (auto c = a.patch <=> b.patch; c != 0) return c;
  // A release ranks above its pre-releases.
  if (a.pre.empty() != b.pre.empty()) {
    return a.pre.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
  }
  if (auto c = compare_identifiers(a.pre, b.pre); c != 0) return c;
  // Build metadata: none ranks below some; then the same rules as pre-release.
  return compare_identifiers(a.build, b.build);
}

std::string_view strip_leading_v(std::string_view text) {
  // Only lower-case 'v' is stripped: "V1.0.0" is returned unchanged.
  text.remove_prefix(std::min(text.find_first_not_of('v'), text.size()));
  return text;
}

}  // namespace morvane
