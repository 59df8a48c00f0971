#include "support/url_pattern_canon.h"

#include <algorithm>
#include <array>

#include "support/url.h"

namespace morvane::url_pattern_detail {

namespace {

// The URL Standard's percent-encode sets, beyond the C0 control set (which
// every set contains: bytes below 0x20 and above 0x7E).
constexpr std::string_view kFragmentSet = " \"<>`";
constexpr std::string_view kSpecialQuerySet = " \"#<>'";
constexpr std::string_view kUserinfoSet = " \"#<>?`{}/:;=@[\\]^|";

std::string percent_encode(std::string_view value, std::string_view set) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(value.size());
  for (char c : value) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte > 0x7E || set.find(c) != std::string_view::npos) {
      out += '%';
      out += kHex[byte >> 4];
      out += kHex[byte & 0xF];
    } else {
      out += c;
    }
  }
  return out;
}

// The URL parser drops every tab and newline before it reads anything.
std::string without_tabs_and_newlines(std::string_view value) {
  std::string out(value);
  std::erase_if(out, [](char c) { return c == '\t' || c == '\n' || c == '\r'; });
  return out;
}

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

}  // namespace

bool is_special_scheme(std::string_view scheme) {
  return scheme == "ftp" || scheme == "file" || scheme == "http" || scheme == "https" ||
         scheme == "ws" || scheme == "wss";
}

std::string_view default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return "80";
  if (scheme == "https" || scheme == "wss") return "443";
  if (scheme == "ftp") return "21";
  return "";
}

Result<std::string> canonicalize_protocol(std::string_view value) {
  if (value.empty()) return std::string();
  auto url = Url::parse(std::string(value) + "://dummy.test");
  if (!url) return fail("invalid protocol");
  return std::string(url->scheme_view());
}

Result<std::string> canonicalize_username(std::string_view value) {
  return percent_encode(value, kUserinfoSet);
}

Result<std::string> canonicalize_password(std::string_view value) {
  return percent_encode(value, kUserinfoSet);
}

// As the host setter reads it: up to the first "/", "?", "#" or "\"; a ":"
// outside brackets (a port) is an error.
Result<std::string> canonicalize_hostname(std::string_view value) {
  if (value.empty()) return std::string();
  const std::string text = without_tabs_and_newlines(value);
  std::size_t end = 0;
  for (bool inside_brackets = false; end < text.size(); ++end) {
    const char c = text[end];
    if (c == ':' && !inside_brackets) return fail("invalid hostname");
    if (c == '/' || c == '?' || c == '#' || c == '\\') break;
    if (c == '[') inside_brackets = true;
    if (c == ']') inside_brackets = false;
  }
  const std::string_view host = std::string_view(text).substr(0, end);
  // "@" would read as credentials below; it is a forbidden host code point anyway.
  if (host.empty() || host.find('@') != std::string_view::npos) return fail("invalid hostname");
  auto url = Url::parse("https://" + std::string(host) + "/");
  if (!url) return fail("invalid hostname");
  return std::string(url->hostname_view());
}

Result<std::string> canonicalize_ipv6_hostname(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (char c : value) {
    const bool hex = is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!hex && c != '[' && c != ']' && c != ':') return fail("invalid IPv6 hostname");
    out += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  }
  return out;
}

// As the port setter reads it: the leading digits; anything after them is ignored.
Result<std::string> canonicalize_port(std::string_view value,
                                      std::optional<std::string_view> protocol) {
  if (value.empty()) return std::string();
  const std::string text = without_tabs_and_newlines(value);
  std::size_t digits = 0;
  std::uint32_t port = 0;
  for (; digits < text.size() && is_digit(text[digits]); ++digits) {
    port = port * 10 + static_cast<std::uint32_t>(text[digits] - '0');
    if (port > 65535) return fail("port out of range");
  }
  if (digits == 0) return fail("invalid port");
  std::string out = std::to_string(port);
  if (protocol && out == default_port(*protocol)) out.clear();
  return out;
}

Result<std::string> canonicalize_port_alone(std::string_view value) {
  return canonicalize_port(value, std::nullopt);
}

// The path of a special URL. A relative path gets a "/-" lead so that it
// stays one segment, and loses it again afterwards.
Result<std::string> canonicalize_pathname(std::string_view value) {
  if (value.empty()) return std::string();
  const bool leading_slash = value[0] == '/';
  std::string input = "https://dummy.invalid";
  if (!leading_slash) input += "/-";
  for (char c : value) {
    // Inside a path component "?" and "#" are text, not delimiters.
    if (c == '?') {
      input += "%3F";
    } else if (c == '#') {
      input += "%23";
    } else {
      input += c;
    }
  }
  input += '?';  // keeps trailing spaces from being trimmed as URL padding
  auto url = Url::parse(input);
  if (!url) return fail("invalid pathname");
  std::string_view path = url->pathname_view();
  if (!leading_slash) path.remove_prefix(std::min<std::size_t>(2, path.size()));
  return std::string(path);
}

// An opaque path ends at "?" or "#"; a space just before either is encoded.
Result<std::string> canonicalize_opaque_pathname(std::string_view value) {
  if (value.empty()) return std::string();
  const std::string text = without_tabs_and_newlines(value);
  std::string out;
  for (std::size_t i = 0; i < text.size() && text[i] != '?' && text[i] != '#'; ++i) {
    if (text[i] == ' ' && i + 1 < text.size() && (text[i + 1] == '?' || text[i + 1] == '#')) {
      out += "%20";
    } else {
      out += percent_encode(text.substr(i, 1), "");
    }
  }
  return out;
}

Result<std::string> canonicalize_search(std::string_view value) {
  return percent_encode(without_tabs_and_newlines(value), kSpecialQuerySet);
}

Result<std::string> canonicalize_hash(std::string_view value) {
  return percent_encode(without_tabs_and_newlines(value), kFragmentSet);
}

}  // namespace morvane::url_pattern_detail
