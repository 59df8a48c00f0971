/*
 * Compiles URL patterns and matches URLs against them. ConstructorStringParser splits a pattern
 * string into a UrlPatternInit. process_init then fills gaps from a base URL and canonicalizes the
 * values. compile turns each of the eight components into a Component that holds a PCRE2
 * expression built by generate_regexp and, where possible, a byte-comparison shortcut. Protocol is
 * compiled first because whether it can match a special scheme chooses the pathname canonicalizer
 * and options. Matching turns the input (URL string, Url or init) into eight component views and
 * requires every Component to accept its view; exec also collects named groups.
 */
#include "support/url_pattern.h"

#include <algorithm>
#include <array>
#include <span>

#include "support/url_pattern_canon.h"
#include "support/url_pattern_parse.h"
#include "support/url_pattern_regexp.h"

namespace morvane {

using namespace url_pattern_detail;

namespace {

// This order is shared by kFields, by the outputs array in exec and by both components_of
// overloads; all of them must list components the same way.
enum ComponentIndex : std::size_t {
  kProtocol,
  kUsername,
  kPassword,
  kHostname,
  kPort,
  kPathname,
  kSearch,
  kHash,
  kComponentCount
};

// The init members in component order, so components can be walked by index.
constexpr std::array<std::optional<std::string> UrlPatternInit::*, kComponentCount> kFields = {
    &UrlPatternInit::protocol, &UrlPatternInit::username, &UrlPatternInit::password,
    &UrlPatternInit::hostname, &UrlPatternInit::port,     &UrlPatternInit::pathname,
    &UrlPatternInit::search,   &UrlPatternInit::hash};

std::optional<std::string>& field(UrlPatternInit& init, std::size_t i) {
  return init.*kFields[i];
}
const std::optional<std::string>& field(const UrlPatternInit& init, std::size_t i) {
  return init.*kFields[i];
}

// One compiled component: its pattern string, its expression and group names,
// and a shortcut for the common patterns that need no expression to test:
// plain text ("example.com"), and plain text then "*" ("/*", "*").
struct Component {
  // exact compares the whole value and starts_with compares a prefix; none falls back to the
  // expression.
  enum class Shortcut : std::uint8_t { none, exact, starts_with };

  std::string pattern;
  Regex regex;
  std::vector<std::string> names;
  // Parallel to names: groups[k] is the capture number whose text becomes the group called
  // names[k].
  std::vector<std::uint32_t> groups;  // expression group number of each name
  // Set when any part carries its own regular expression.
  bool has_regexp_groups = false;
  Shortcut shortcut = Shortcut::none;
  std::string text;  // what the shortcut compares with

  bool test(std::string_view value) const {
    switch (shortcut) {
      case Shortcut::exact:
        return value == text;
      case Shortcut::starts_with:
        // "*" stops at line terminators, which URL components never hold.
        return value.starts_with(text);
      case Shortcut::none:
        break;
    }
    // Case-insensitive components, and those with groups, modifiers or other wildcards, always
    // reach the expression.
    return regex.matches(value);
  }
};

std::string escape_for_pcre(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    // Every expression metacharacter, and "/", gets a backslash so that fixed text matches
    // literally.
    if (std::string_view(".+*?^${}()[]|/\\").find(c) != std::string_view::npos) out += '\\';
    out += c;
  }
  return out;
}

std::string segment_wildcard_for_pcre(const PatternOptions& options) {
  // A segment wildcard stops at any character of the delimiter; with no delimiter it takes any
  // code point. Both forms are lazy and match one or more.
  if (options.delimiter.empty()) return std::string(kPcreAnyCodePoint) + "+?";
  return "[^" + escape_for_pcre(options.delimiter) + "]+?";
}

// The standard's "generate a regular expression and name list", in PCRE2
// spelling, noting which expression group holds each name.
Result<void> generate_regexp(const std::vector<Part>& parts, const PatternOptions& options,
                             std::string& out, Component& component) {
  // The expression is anchored at the start here and at the absolute end by "\z", so it must match
  // the whole component.
  out = "^";
  std::uint32_t next_group = 1;
  for (const Part& part : parts) {
    const std::string_view modifier = modifier_string(part.modifier);
    if (part.type == PartType::fixed_text) {
      if (part.modifier == Modifier::none) {
        out += escape_for_pcre(part.value);
      } else {
        // Fixed text with a modifier is wrapped in a non-capturing group so the modifier applies
        // to all of the text.
        out += "(?:" + escape_for_pcre(part.value) + ")";
        out += modifier;
      }
      continue;
    }
    component.names.push_back(part.name);
    component.groups.push_back(next_group);
    std::string value;
    std::uint32_t inner_groups = 0;
    if (part.type == PartType::segment_wildcard) {
      value = segment_wildcard_for_pcre(options);
    } else if (part.type == PartType::full_wildcard) {
      value = std::string(kPcreDot) + "*";
    } else {
      // A custom regexp part is translated from JavaScript syntax; its own capture groups shift
      // the numbers of every later name.
      auto translated = translate_js_regexp(part.value);
      if (!translated) return std::unexpected(translated.error());
      value = std::move(translated->source);
      inner_groups = translated->captures;
    }
    const bool repeated =
        part.modifier == Modifier::zero_or_more || part.modifier == Modifier::one_or_more;
    if (part.prefix.empty() && part.suffix.empty()) {
      if (!repeated) {
        out += "(" + value + ")";
        out += modifier;
      } else {
        // A repeated value is wrapped so that the capture holds every repetition, not just the
        // last one.
        out += "((?:" + value + ")";
        out += modifier;
        out += ")";
      }
      next_group += 1 + inner_groups;
      continue;
    }
    const std::string prefix = escape_for_pcre(part.prefix);
    const std::string suffix = escape_for_pcre(part.suffix);
    if (!repeated) {
      // The prefix and suffix sit outside the capture, so the group holds only the value; a
      // modifier makes the whole prefix, value and suffix unit optional.
      out += "(?:" + prefix + "(" + value + ")" + suffix + ")";
      out += modifier;
      next_group += 1 + inner_groups;
      continue;
    }
    // Repetition is spelled as one value followed by zero or more suffix-prefix-value runs, all
    // inside one capture. With prefix "/" and no suffix this gives (?:\/((?:V)(?:\/(?:V))*)), so
    // "/a/b" captures "a/b". For "*" the whole unit becomes optional; for "+" it stays required.
    out += "(?:" + prefix + "((?:" + value + ")(?:" + suffix + prefix + "(?:" + value + "))*)" +
           suffix + ")";
    if (part.modifier == Modifier::zero_or_more) out += "?";
    // For example, a regexp with one inner group advances next_group by 3 here.
    next_group += 1 + 2 * inner_groups;  // the expression appears twice
  }
  out += "\\z";
  return {};
}

Result<Component> compile_component(std::string_view input, EncodingCallback encode,
                                    const PatternOptions& options) {
  // The steps run in order: parse, generate, compile. A failure at any step returns that step's
  // error and keeps nothing.
  auto parts = parse_pattern_string(input, options, encode);
  if (!parts) return std::unexpected(parts.error());
  Component component;
  std::string source;
  if (auto ok = generate_regexp(*parts, options, source, component); !ok) {
    return std::unexpected(ok.error());
  }
  auto regex = Regex::compile(source, options.ignore_case);
  if (!regex) return std::unexpected(regex.error());
  component.regex = std::move(*regex);
  // pattern is the normalized pattern string that the accessors return.
  component.pattern = generate_pattern_string(*parts, options);
  for (const Part& part : *parts) {
    if (part.type == PartType::regexp) component.has_regexp_groups = true;
  }
  // Shortcuts compare bytes, so they serve only case-sensitive components.
  if (!options.ignore_case) {
    const auto plain = [](const Part& p) {
      return p.type == PartType::fixed_text && p.modifier == Modifier::none;
    };
    // For example, fixed text "/foo" followed by a plain full wildcard with prefix "/" gives text
    // "/foo/" and starts_with. A lone wildcard gives an empty text, which every value starts with.
    std::span<const Part> leading = *parts;
    const bool ends_in_wildcard =
        !leading.empty() && leading.back().type == PartType::full_wildcard &&
        leading.back().modifier == Modifier::none && leading.back().suffix.empty();
    if (ends_in_wildcard) leading = leading.first(leading.size() - 1);
    if (std::ranges::all_of(leading, plain)) {
      for (const Part& part : leading) component.text += part.value;
      if (ends_in_wildcard) component.text += parts->back().prefix;
      component.shortcut =
          ends_in_wildcard ? Component::Shortcut::starts_with : Component::Shortcut::exact;
    }
  }
  return component;
}

bool matches_special_scheme(const Component& protocol) {
  // True when the protocol pattern accepts any of the special schemes, so "http{s}?" or "*" count
  // as special.
  for (std::string_view scheme : {"ftp", "file", "http", "https", "ws", "wss"}) {
    if (protocol.test(scheme)) return true;
  }
  return false;
}

// ---- Processing a URLPatternInit -------------------------------------------

enum class InitType : std::uint8_t { pattern, url };

std::string process_base_url_string(std::string_view input, InitType type) {
  // Base strings are escaped for patterns, so characters such as ":" or "*" in the base URL match
  // literally.
  return type == InitType::pattern ? escape_pattern_string(input) : std::string(input);
}

bool is_absolute_pathname(std::string_view input, InitType type) {
  if (input.empty()) return false;
  if (input[0] == '/') return true;
  if (type == InitType::url || input.size() < 2) return false;
  // In patterns, an escaped slash "\/" or a group opening "{/" also starts an absolute path.
  return (input[0] == '\\' || input[0] == '{') && input[1] == '/';
}

Result<std::string> process_component(std::size_t i, std::string_view value,
                                      std::string_view protocol, InitType type) {
  switch (i) {
    case kProtocol: {
      // Delimiters typed with the value ("https:", "?q", "#h") are stripped first, in both modes.
      if (value.ends_with(':')) value.remove_suffix(1);
      if (type == InitType::pattern) return std::string(value);
      return canonicalize_protocol(value);
    }
    case kSearch:
      if (value.starts_with('?')) value.remove_prefix(1);
      if (type == InitType::pattern) return std::string(value);
      return canonicalize_search(value);
    case kHash:
      if (value.starts_with('#')) value.remove_prefix(1);
      if (type == InitType::pattern) return std::string(value);
      return canonicalize_hash(value);
    default:
      break;
  }
  // Patterns keep every other component as written; the canonicalizers below apply to URL inputs
  // only.
  if (type == InitType::pattern) return std::string(value);
  switch (i) {
    case kUsername:
      return canonicalize_username(value);
    case kPassword:
      return canonicalize_password(value);
    case kHostname:
      return canonicalize_hostname(value);
    case kPort:
      // Port canonicalization receives the protocol that has already been processed.
      return canonicalize_port(value, protocol);
    case kPathname:
      // An empty protocol counts as special here and gets the hierarchical path rules.
      if (protocol.empty() || is_special_scheme(protocol)) return canonicalize_pathname(value);
      return canonicalize_opaque_pathname(value);
    default:
      break;
  }
  return fail("unknown component");
}

Result<UrlPatternInit> process_init(const UrlPatternInit& init, InitType type) {
  UrlPatternInit result;
  if (type == InitType::url) {
    // URL inputs start with every component set to "", so a component absent from both the init
    // and the base reads as empty, and components_of(UrlPatternInit) relies on every field being
    // set. Patterns leave such components unset, and compile turns unset into "*".
    for (std::size_t i = 0; i < kComponentCount; ++i) field(result, i) = "";
  }
  std::optional<Url> base;
  if (init.base_url) {
    auto parsed = Url::parse(*init.base_url);
    if (!parsed) return fail("invalid base URL: " + parsed.error().message);
    base = std::move(*parsed);
    const auto from_base = [type](std::string_view value) {
      return process_base_url_string(value, type);
    };
    // A base component applies while the init gives none of the components
    // before it; patterns never inherit credentials.
    const bool p = init.protocol.has_value(), h = init.hostname.has_value(),
               o = init.port.has_value(), u = init.username.has_value(),
               w = init.password.has_value(), a = init.pathname.has_value(),
               s = init.search.has_value(), f = init.hash.has_value();
    const bool is_url = type == InitType::url;
    if (!p) result.protocol = from_base(base->scheme_view());
    if (is_url && !p && !h && !o && !u) result.username = from_base(base->username_view());
    if (is_url && !p && !h && !o && !u && !w) result.password = from_base(base->password_view());
    if (!p && !h) result.hostname = from_base(base->hostname_view());
    if (!p && !h && !o) result.port = std::string(base->port_view());
    if (!p && !h && !o && !a) result.pathname = from_base(base->pathname_view());
    if (!p && !h && !o && !a && !s) result.search = from_base(base->query_view());
    if (!p && !h && !o && !a && !s && !f) result.hash = from_base(base->fragment_view());
  }

  // Each component is processed with result.protocol as it stands at that moment, which is why
  // protocol comes first in the loops below.
  const auto process = [&](std::size_t i, std::string_view value) -> Result<void> {
    auto processed = process_component(i, value, result.protocol.value_or(""), type);
    if (!processed) return std::unexpected(processed.error());
    field(result, i) = std::move(*processed);
    return {};
  };
  for (std::size_t i : {kProtocol, kUsername, kPassword, kHostname, kPort}) {
    if (!field(init, i)) continue;
    if (auto ok = process(i, *field(init, i)); !ok) return std::unexpected(ok.error());
  }
  if (init.pathname) {
    std::string pathname = *init.pathname;
    // A relative pathname resolves against the base's directory.
    if (base && !base->has_opaque_path() && !is_absolute_pathname(pathname, type)) {
      const std::string base_path = process_base_url_string(base->pathname_view(), type);
      if (const std::size_t slash = base_path.rfind('/'); slash != std::string::npos) {
        pathname = base_path.substr(0, slash + 1) + pathname;
      }
    }
    if (auto ok = process(kPathname, pathname); !ok) return std::unexpected(ok.error());
  }
  for (std::size_t i : {kSearch, kHash}) {
    if (!field(init, i)) continue;
    if (auto ok = process(i, *field(init, i)); !ok) return std::unexpected(ok.error());
  }
  return result;
}

// ---- The constructor string parser ------------------------------------------

class ConstructorStringParser {
 public:
  explicit ConstructorStringParser(std::string_view input) : input_(input) {}

  Result<UrlPatternInit> parse() {
    // Tokenizes in lenient mode; invalid_char tokens still count as plain characters in
    // is_non_special_pattern_char.
    auto tokens = tokenize(input_, TokenizePolicy::lenient);
    if (!tokens) return std::unexpected(tokens.error());
    tokens_ = std::move(*tokens);

    while (token_index_ < tokens_.size()) {
      // Each pass advances one token, unless change_state or rewind moved token_index_ themselves
      // and set the increment to 0.
      token_increment_ = 1;
      if (tokens_[token_index_].type == TokenType::end) {
        if (state_ == State::init) {
          // Reaching the end in init means no protocol ":" was found. The input is then reread
          // from its start as a relative pattern: a pathname, or a search or hash when it opens
          // with "?" or "#".
          rewind();
          if (is_hash_prefix()) {
            change_state(State::hash, 1);
          } else if (is_search_prefix()) {
            change_state(State::search, 1);
          } else {
            change_state(State::pathname, 0);
          }
          token_index_ += token_increment_;
          continue;
        }
        if (state_ == State::authority) {
          // The end came in authority with no "@", "/", "?" or "#", so the authority text is
          // reread as a hostname.
          rewind_and_set_state(State::hostname);
          token_index_ += token_increment_;
          continue;
        }
        // In any other state, the current component's text is saved and parsing stops.
        change_state(State::done, 0);
        break;
      }
      // Tokens inside "{...}" never end a component; only the closing token reaches step.
      if (is_group_open()) {
        ++group_depth_;
        token_index_ += token_increment_;
        continue;
      }
      if (group_depth_ > 0) {
        if (is_group_close()) {
          --group_depth_;
        } else {
          token_index_ += token_increment_;
          continue;
        }
      }
      if (auto ok = step(); !ok) return std::unexpected(ok.error());
      token_index_ += token_increment_;
    }
    // A pattern that names a host but no port gets an empty port, which compile keeps instead of
    // replacing it with "*".
    if (result_.hostname && !result_.port) result_.port = "";
    return std::move(result_);
  }

 private:
  enum class State : std::uint8_t {
    init,
    protocol,
    authority,
    username,
    password,
    hostname,
    port,
    pathname,
    search,
    hash,
    done
  };

  Result<void> step() {
    switch (state_) {
      case State::init:
        // A ":" anywhere in init means the text so far is a protocol; rewinding rescans it in
        // protocol state.
        if (is_protocol_suffix()) rewind_and_set_state(State::protocol);
        break;
      case State::protocol:
        if (is_protocol_suffix()) {
          if (auto ok = compute_protocol_matches_special_scheme(); !ok) return ok;
          State next = State::pathname;
          std::size_t skip = 1;
          // skip 3 consumes ":" and "//". A special scheme without slashes still goes to
          // authority, skipping only ":". Anything else has a path that starts right after ":".
          if (next_is_authority_slashes()) {
            next = State::authority;
            skip = 3;
          } else if (protocol_matches_special_scheme_) {
            next = State::authority;
          }
          change_state(next, skip);
        }
        break;
      case State::authority:
        // In authority, "@" means credentials come first, while "/", "?" or "#" means there are
        // none; either way the scan restarts at the authority's start in the new state.
        if (is_identity_terminator()) {
          rewind_and_set_state(State::username);
        } else if (is_pathname_start() || is_search_prefix() || is_hash_prefix()) {
          rewind_and_set_state(State::hostname);
        }
        break;
      case State::username:
        if (is_password_prefix()) {
          change_state(State::password, 1);
        } else if (is_identity_terminator()) {
          change_state(State::hostname, 1);
        }
        break;
      case State::password:
        if (is_identity_terminator()) change_state(State::hostname, 1);
        break;
      case State::hostname:
        // Brackets are counted so that a ":" inside "[...]" belongs to an IPv6 address rather than
        // starting a port.
        if (is_non_special_pattern_char(token_index_, "[")) {
          ++ipv6_bracket_depth_;
        } else if (is_non_special_pattern_char(token_index_, "]")) {
          --ipv6_bracket_depth_;
        } else if (is_non_special_pattern_char(token_index_, ":") && ipv6_bracket_depth_ == 0) {
          change_state(State::port, 1);
        } else if (is_pathname_start()) {
          // skip 0 keeps the "/" in the pathname, while "?" and "#" are skipped as delimiters.
          change_state(State::pathname, 0);
        } else if (is_search_prefix()) {
          change_state(State::search, 1);
        } else if (is_hash_prefix()) {
          change_state(State::hash, 1);
        }
        break;
      case State::port:
        if (is_pathname_start()) {
          change_state(State::pathname, 0);
        } else if (is_search_prefix()) {
          change_state(State::search, 1);
        } else if (is_hash_prefix()) {
          change_state(State::hash, 1);
        }
        break;
      case State::pathname:
        if (is_search_prefix()) {
          change_state(State::search, 1);
        } else if (is_hash_prefix()) {
          change_state(State::hash, 1);
        }
        break;
      case State::search:
        if (is_hash_prefix()) change_state(State::hash, 1);
        break;
      case State::hash:
      case State::done:
        break;
    }
    return {};
  }

  // Only states that own a component map to a field; init, authority and done give null, so
  // nothing is stored for them.
  std::optional<std::string>* component_of(State state) {
    switch (state) {
      case State::protocol:
        return &result_.protocol;
      case State::username:
        return &result_.username;
      case State::password:
        return &result_.password;
      case State::hostname:
        return &result_.hostname;
      case State::port:
        return &result_.port;
      case State::pathname:
        return &result_.pathname;
      case State::search:
        return &result_.search;
      case State::hash:
        return &result_.hash;
      default:
        return nullptr;
    }
  }

  static bool in(State state, std::initializer_list<State> states) {
    return std::ranges::find(states, state) != states.end();
  }

  void change_state(State next, std::size_t skip) {
    // Saves the finished component's text, from component_start_ up to the current token.
    if (auto* component = component_of(state_)) *component = make_component_string();
    if (state_ != State::init && next != State::done) {
      using enum State;
      if (in(state_, {protocol, authority, username, password}) &&
          in(next, {port, pathname, search, hash}) && !result_.hostname) {
        result_.hostname = "";
      }
      if (in(state_, {protocol, authority, username, password, hostname, port}) &&
          in(next, {search, hash}) && !result_.pathname) {
        result_.pathname = protocol_matches_special_scheme_ ? "/" : "";
      }
      if (in(state_, {protocol, authority, username, password, hostname, port, pathname}) &&
          next == hash && !result_.search) {
        result_.search = "";
      }
    }
    state_ = next;
    // token_increment_ is zeroed because token_index_ already points at the first token of the
    // next component.
    token_index_ += skip;
    component_start_ = token_index_;
    token_increment_ = 0;
  }

  void rewind() {
    token_index_ = component_start_;
    token_increment_ = 0;
  }
  void rewind_and_set_state(State state) {
    rewind();
    state_ = state;
  }

  const Token& safe_token(std::size_t index) const {
    // An index past the end reads the last token, so look-ahead such as next_is_authority_slashes
    // never leaves the vector.
    return index < tokens_.size() ? tokens_[index] : tokens_.back();
  }
  bool is_non_special_pattern_char(std::size_t index, std::string_view value) const {
    const Token& token = safe_token(index);
    if (token.value != value) return false;
    // Only character tokens count; a matching value in a name, regexp or other token does not.
    return token.type == TokenType::ch || token.type == TokenType::escaped_char ||
           token.type == TokenType::invalid_char;
  }
  bool is_protocol_suffix() const { return is_non_special_pattern_char(token_index_, ":"); }
  bool next_is_authority_slashes() const {
    return is_non_special_pattern_char(token_index_ + 1, "/") &&
           is_non_special_pattern_char(token_index_ + 2, "/");
  }
  bool is_identity_terminator() const { return is_non_special_pattern_char(token_index_, "@"); }
  bool is_password_prefix() const { return is_non_special_pattern_char(token_index_, ":"); }
  bool is_pathname_start() const { return is_non_special_pattern_char(token_index_, "/"); }
  bool is_hash_prefix() const { return is_non_special_pattern_char(token_index_, "#"); }
  bool is_search_prefix() const {
    if (is_non_special_pattern_char(token_index_, "?")) return true;
    // A "?" token of another type is a search prefix unless it follows a name, a regexp, a group
    // close or "*", after which it reads as their modifier.
    if (tokens_[token_index_].value != "?") return false;
    if (token_index_ == 0) return true;
    const TokenType previous = safe_token(token_index_ - 1).type;
    return previous != TokenType::name && previous != TokenType::regexp &&
           previous != TokenType::close && previous != TokenType::asterisk;
  }
  bool is_group_open() const { return tokens_[token_index_].type == TokenType::open; }
  bool is_group_close() const { return tokens_[token_index_].type == TokenType::close; }

  std::string make_component_string() const {
    const std::size_t start = safe_token(component_start_).index;
    // Each token's index is a byte offset into input_, so the component is the input text between
    // the two tokens.
    const std::size_t end = tokens_[token_index_].index;
    return std::string(input_.substr(start, end - start));
  }

  Result<void> compute_protocol_matches_special_scheme() {
    // The protocol text is compiled as a real pattern, so groups and wildcards, as in "http{s}?",
    // are judged by what they can match.
    auto component =
        compile_component(make_component_string(), canonicalize_protocol, kDefaultOptions);
    if (!component) return std::unexpected(component.error());
    protocol_matches_special_scheme_ = matches_special_scheme(*component);
    return {};
  }

  // input_ is a view, so the parsed string must outlive the parser.
  std::string_view input_;
  std::vector<Token> tokens_;
  UrlPatternInit result_;
  std::size_t component_start_ = 0;
  std::size_t token_index_ = 0;
  std::size_t token_increment_ = 1;
  std::size_t group_depth_ = 0;
  // Signed, so a stray "]" makes it negative; a ":" starts a port only at depth 0.
  std::ptrdiff_t ipv6_bracket_depth_ = 0;
  bool protocol_matches_special_scheme_ = false;
  State state_ = State::init;
};

bool hostname_is_ipv6(std::string_view pattern) {
  if (pattern.size() < 2) return false;
  // A leading bracket, or one that is escaped or opens a group, selects the IPv6 hostname
  // canonicalizer.
  return pattern[0] == '[' || ((pattern[0] == '{' || pattern[0] == '\\') && pattern[1] == '[');
}

// PCRE2 (as Debian builds it) compiles expressions of up to 64 KiB, and no
// useful pattern comes near that; longer text is refused before any work.
constexpr std::size_t kMaxPatternLength = 64 * 1024;

Result<void> check_pattern_text(std::string_view text) {
  if (text.size() > kMaxPatternLength) return fail("invalid pattern: longer than 64 KiB");
  if (!is_valid_utf8(text)) return fail("invalid pattern: not UTF-8");
  return {};
}

const std::string& empty_string() {
  // Lets the accessors return a reference even for a pattern without an Impl.
  static const std::string empty;
  return empty;
}

}  // namespace

struct UrlPattern::Impl {
  // Indexed by ComponentIndex.
  std::array<Component, kComponentCount> components;

  // The values are the input's components, in order.
  bool test(const std::array<std::string_view, kComponentCount>& values) const {
    // Stops at the first component that rejects its value.
    for (std::size_t i = 0; i < kComponentCount; ++i) {
      if (!components[i].test(values[i])) return false;
    }
    return true;
  }

  std::optional<UrlPatternResult> exec(
      const std::array<std::string_view, kComponentCount>& values) const {
    UrlPatternResult result;
    // Lists the result fields in ComponentIndex order, so index i fills the matching field.
    UrlPatternComponentResult* outputs[] = {&result.protocol, &result.username, &result.password,
                                            &result.hostname, &result.port,     &result.pathname,
                                            &result.search,   &result.hash};
    // Reused across components; match fills one entry per element of component.groups, and the
    // entries are paired with names by position.
    std::vector<std::optional<std::string>> groups;
    for (std::size_t i = 0; i < kComponentCount; ++i) {
      const Component& component = components[i];
      // If any component fails, exec returns no result, even though earlier components matched.
      if (!component.regex.match(values[i], component.groups, groups)) return std::nullopt;
      outputs[i]->input = std::string(values[i]);
      for (std::size_t g = 0; g < groups.size(); ++g) {
        outputs[i]->groups[component.names[g]] = std::move(groups[g]);
      }
    }
    return result;
  }
};

namespace {

std::array<std::string_view, kComponentCount> components_of(const Url& url) {
  // query_view and fragment_view omit "?" and "#", which matches patterns, whose search and hash
  // are stored without them.
  return {url.scheme_view(), url.username_view(), url.password_view(), url.hostname_view(),
          url.port_view(),   url.pathname_view(), url.query_view(),    url.fragment_view()};
}

std::array<std::string_view, kComponentCount> components_of(const UrlPatternInit& init) {
  std::array<std::string_view, kComponentCount> values;
  // Every field is set here, because process_init starts URL inputs with all components "".
  for (std::size_t i = 0; i < kComponentCount; ++i) values[i] = *field(init, i);
  return values;
}

std::optional<Url> parse_input(std::string_view input, std::optional<std::string_view> base_url) {
  std::optional<Url> base;
  if (base_url) {
    auto parsed = Url::parse(*base_url);
    // An invalid base or input counts as no match, not as an error.
    if (!parsed) return std::nullopt;
    base = std::move(*parsed);
  }
  auto url = Url::parse(input, base ? &*base : nullptr);
  if (!url) return std::nullopt;
  return std::move(*url);
}

// Inputs in dictionary form are canonicalized as URLs; one that cannot be is no match.
std::optional<UrlPatternInit> process_input(const UrlPatternInit& input) {
  if (!is_valid_utf8(input.base_url.value_or(""))) return std::nullopt;
  for (std::size_t i = 0; i < kComponentCount; ++i) {
    if (!is_valid_utf8(field(input, i).value_or(""))) return std::nullopt;
  }
  // Dictionary inputs go through process_init in URL mode, which canonicalizes each component.
  auto processed = process_init(input, InitType::url);
  if (!processed) return std::nullopt;
  return std::move(*processed);
}

}  // namespace

Result<UrlPatternInit> UrlPattern::parse_constructor_string(std::string_view pattern) {
  if (auto ok = check_pattern_text(pattern); !ok) return std::unexpected(ok.error());
  // Only parses the string; nothing is canonicalized or compiled yet.
  return ConstructorStringParser(pattern).parse();
}

Result<UrlPattern> UrlPattern::compile(std::string_view pattern,
                                       std::optional<std::string_view> base_url,
                                       UrlPatternOptions options) {
  auto init = parse_constructor_string(pattern);
  if (!init) return std::unexpected(init.error());
  if (!base_url && !init->protocol) {
    return fail("invalid pattern: a relative pattern needs a base URL");
  }
  if (base_url) init->base_url = std::string(*base_url);
  return compile(*init, options);
}

Result<UrlPattern> UrlPattern::compile(const UrlPatternInit& init, UrlPatternOptions options) {
  // Every string is checked for length and UTF-8 before any parsing begins.
  if (auto ok = check_pattern_text(init.base_url.value_or("")); !ok) {
    return std::unexpected(ok.error());
  }
  for (std::size_t i = 0; i < kComponentCount; ++i) {
    if (auto ok = check_pattern_text(field(init, i).value_or("")); !ok) {
      return std::unexpected(ok.error());
    }
  }
  auto processed = process_init(init, InitType::pattern);
  if (!processed) return std::unexpected(processed.error());
  for (std::size_t i = 0; i < kComponentCount; ++i) {
    // Components the pattern leaves unset match anything.
    if (!field(*processed, i)) field(*processed, i) = "*";
  }
  // A special scheme's default port is dropped, so the pattern agrees with URLs, whose port_view
  // is empty for the default port: "https" with port "443" becomes port "".
  if (is_special_scheme(*processed->protocol) &&
      *processed->port == default_port(*processed->protocol)) {
    processed->port = "";
  }

  auto impl = std::make_shared<Impl>();
  const auto compile_into = [&](std::size_t i, EncodingCallback encode,
                                const PatternOptions& component_options) -> Result<void> {
    auto component = compile_component(*field(*processed, i), encode, component_options);
    if (!component) return std::unexpected(component.error());
    impl->components[i] = std::move(*component);
    return {};
  };
  // ignore_case reaches only pathname, search and hash; protocol, username, password and port use
  // kDefaultOptions, and hostname uses kHostnameOptions, unchanged.
  PatternOptions case_options = kDefaultOptions;
  case_options.ignore_case = options.ignore_case;
  PatternOptions path_options = kPathnameOptions;
  path_options.ignore_case = options.ignore_case;

  std::array<Result<void>, kComponentCount> steps;
  // Protocol is compiled and checked first, because its special-scheme test picks the pathname
  // canonicalizer and options. The later steps all run, and the first failure in component order
  // is returned.
  steps[kProtocol] = compile_into(kProtocol, canonicalize_protocol, kDefaultOptions);
  if (!steps[kProtocol]) return std::unexpected(steps[kProtocol].error());
  const bool special = matches_special_scheme(impl->components[kProtocol]);
  steps[kUsername] = compile_into(kUsername, canonicalize_username, kDefaultOptions);
  steps[kPassword] = compile_into(kPassword, canonicalize_password, kDefaultOptions);
  steps[kHostname] = hostname_is_ipv6(*processed->hostname)
                         ? compile_into(kHostname, canonicalize_ipv6_hostname, kHostnameOptions)
                         : compile_into(kHostname, canonicalize_hostname, kHostnameOptions);
  steps[kPort] = compile_into(kPort, canonicalize_port_alone, kDefaultOptions);
  steps[kPathname] = special ? compile_into(kPathname, canonicalize_pathname, path_options)
                             : compile_into(kPathname, canonicalize_opaque_pathname, case_options);
  steps[kSearch] = compile_into(kSearch, canonicalize_search, case_options);
  steps[kHash] = compile_into(kHash, canonicalize_hash, case_options);
  for (const auto& step : steps) {
    if (!step) return std::unexpected(step.error());
  }
  return UrlPattern(std::move(impl));
}

bool UrlPattern::test(std::string_view input, std::optional<std::string_view> base_url) const {
  // A UrlPattern without an Impl matches nothing, and its accessors return "".
  if (!impl_) return false;
  const auto url = parse_input(input, base_url);
  return url && impl_->test(components_of(*url));
}

bool UrlPattern::test(const Url& input) const {
  // Matches an already parsed Url directly, without reparsing it.
  return impl_ && impl_->test(components_of(input));
}

bool UrlPattern::test(const UrlPatternInit& input) const {
  if (!impl_) return false;
  const auto processed = process_input(input);
  return processed && impl_->test(components_of(*processed));
}

std::optional<UrlPatternResult> UrlPattern::exec(std::string_view input,
                                                 std::optional<std::string_view> base_url) const {
  if (!impl_) return std::nullopt;
  const auto url = parse_input(input, base_url);
  if (!url) return std::nullopt;
  return impl_->exec(components_of(*url));
}

std::optional<UrlPatternResult> UrlPattern::exec(const Url& input) const {
  if (!impl_) return std::nullopt;
  return impl_->exec(components_of(input));
}

std::optional<UrlPatternResult> UrlPattern::exec(const UrlPatternInit& input) const {
  if (!impl_) return std::nullopt;
  const auto processed = process_input(input);
  if (!processed) return std::nullopt;
  return impl_->exec(components_of(*processed));
}

const std::string& UrlPattern::protocol() const {
  return impl_ ? impl_->components[kProtocol].pattern : empty_string();
}
const std::string& UrlPattern::username() const {
  return impl_ ? impl_->components[kUsername].pattern : empty_string();
}
const std::string& UrlPattern::password() const {
  return impl_ ? impl_->components[kPassword].pattern : empty_string();
}
const std::string& UrlPattern::hostname() const {
  return impl_ ? impl_->components[kHostname].pattern : empty_string();
}
const std::string& UrlPattern::port() const {
  return impl_ ? impl_->components[kPort].pattern : empty_string();
}
const std::string& UrlPattern::pathname() const {
  return impl_ ? impl_->components[kPathname].pattern : empty_string();
}
const std::string& UrlPattern::search() const {
  return impl_ ? impl_->components[kSearch].pattern : empty_string();
}
const std::string& UrlPattern::hash() const {
  return impl_ ? impl_->components[kHash].pattern : empty_string();
}

// True when any component has a part with its own regular expression.
bool UrlPattern::has_regexp_groups() const {
  if (!impl_) return false;
  return std::ranges::any_of(impl_->components,
                             [](const Component& c) { return c.has_regexp_groups; });
}

}  // namespace morvane
