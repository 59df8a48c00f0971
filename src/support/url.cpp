// The basic URL parser, written as the URL Standard's state machine. It
// serializes while it parses: every state appends to one buffer and records
// where each component starts, so a parse costs one allocation for the href.
#include "support/url.h"

#include <string>

#include "support/url_chars.h"
#include "support/url_host.h"

namespace morvane {
namespace url_detail {
namespace {

// Far above any browser's limit; keeps every offset (and ICU's int32 lengths)
// in range even when each byte expands to "%EF%BF%BD".
constexpr std::size_t kMaxInputLength = std::size_t{32} << 20;

// A thread's scratch buffers are kept for the next parse unless a huge input
// made them grow past this.
constexpr std::size_t kScratchKeep = std::size_t{1} << 20;

// Switching on length limits each call to at most two literal compares. Callers pass a scheme that
// is already lower-cased. Any other scheme maps to other, which leaves special_ false.
SchemeKind scheme_kind(std::string_view scheme) {
  switch (scheme.size()) {
    case 2:
      if (scheme == "ws") return SchemeKind::ws;
      break;
    case 3:
      if (scheme == "wss") return SchemeKind::wss;
      if (scheme == "ftp") return SchemeKind::ftp;
      break;
    case 4:
      if (scheme == "http") return SchemeKind::http;
      if (scheme == "file") return SchemeKind::file;
      break;
    case 5:
      if (scheme == "https") return SchemeKind::https;
      break;
    default:
      break;
  }
  return SchemeKind::other;
}

// -1 means no default. authority() drops an explicit port that equals this value, and
// port_or_default falls back to it.
int default_port(SchemeKind kind) {
  switch (kind) {
    case SchemeKind::http:
    case SchemeKind::ws:
      return 80;
    case SchemeKind::https:
    case SchemeKind::wss:
      return 443;
    case SchemeKind::ftp:
      return 21;
    default:
      return -1;
  }
}

// Appends the three-byte UTF-8 encoding of U+FFFD.
void append_replacement_character(std::string& out) {
  out.append("\xEF\xBF\xBD");
}

// Copies `text` into `out` without tabs and newlines, decoding UTF-8 as the
// Encoding Standard does: each maximal ill-formed subsequence becomes U+FFFD.
void clean_input(std::string_view text, std::string& out) {
  // ASCII bytes are copied as they are, except tab, LF and CR, which are dropped.
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      if (c != '\t' && c != '\n' && c != '\r') out.push_back(static_cast<char>(c));
      ++i;
      continue;
    }
    std::size_t needed = 0;
    unsigned char lower = 0x80, upper = 0xBF;
    // The lead byte fixes how many continuation bytes follow and narrows the range allowed for the
    // first one. E0 and F0 exclude overlong forms, ED excludes surrogates and F4 excludes values
    // past U+10FFFF. Bytes 80-C1 and F5-FF each become one U+FFFD.
    if (c >= 0xC2 && c <= 0xDF) {
      needed = 1;
    } else if (c == 0xE0) {
      needed = 2;
      lower = 0xA0;
    } else if (c == 0xED) {
      needed = 2;
      upper = 0x9F;
    } else if (c >= 0xE1 && c <= 0xEF) {
      needed = 2;
    } else if (c == 0xF0) {
      needed = 3;
      lower = 0x90;
    } else if (c == 0xF4) {
      needed = 3;
      upper = 0x8F;
    } else if (c >= 0xF1 && c <= 0xF3) {
      needed = 3;
    } else {
      append_replacement_character(out);
      ++i;
      continue;
    }
    std::size_t k = 1;
    // After the first continuation byte the bounds widen to 80-BF. The loop stops at a bad byte or
    // at the end of the input.
    for (; k <= needed && i + k < text.size(); ++k) {
      const auto d = static_cast<unsigned char>(text[i + k]);
      if (d < lower || d > upper) break;
      lower = 0x80;
      upper = 0xBF;
    }
    // On failure, bytes i through i+k-1 become one U+FFFD and the offending byte is read again as
    // a new lead. For "E2 82 41", k stops at 2, so one U+FFFD is written and then 'A' is copied.
    if (k > needed) {
      out.append(text.data() + i, needed + 1);
    } else {
      append_replacement_character(out);
    }
    i += k;
  }
}

// Strips leading and trailing C0 controls and spaces, then cleans the rest
// only when it holds something to clean.
std::string_view prepare_input(std::string_view input, std::string& scratch) {
  // Bytes up to 0x20 are trimmed from both ends. A copy into scratch is made only when some byte
  // is in chars::kNeedsCleaning; otherwise the result is a view into input. Either way the caller
  // must keep the backing string alive while the view is used.
  std::size_t begin = 0, end = input.size();
  while (begin < end && static_cast<unsigned char>(input[begin]) <= 0x20) ++begin;
  while (end > begin && static_cast<unsigned char>(input[end - 1]) <= 0x20) --end;
  const std::string_view text = input.substr(begin, end - begin);
  for (char c : text) {
    if (has_class(c, chars::kNeedsCleaning)) {
      scratch.clear();
      clean_input(text, scratch);
      return scratch;
    }
  }
  return text;
}

bool is_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_alpha(s[0]) && (s[1] == ':' || s[1] == '|');
}

bool is_single_dot(std::string_view s) {
  // "| 0x20" folds 'E' to 'e', so "%2E" and "%2e" both count.
  return s == "." || (s.size() == 3 && s[0] == '%' && s[1] == '2' && (s[2] | 0x20) == 'e');
}

// ".." in which each dot may also be spelled "%2e", so valid lengths run from 2 to 6. For ".%2E",
// the first dot_at moves i to 1, the second to 4, which equals the size, so the result is true.
bool is_double_dot(std::string_view s) {
  auto dot_at = [&s](std::size_t& i) {
    if (i < s.size() && s[i] == '.') {
      i += 1;
      return true;
    }
    if (i + 2 < s.size() && s[i] == '%' && s[i + 1] == '2' && (s[i + 2] | 0x20) == 'e') {
      i += 3;
      return true;
    }
    return false;
  };
  if (s.size() < 2 || s.size() > 6) return false;
  std::size_t i = 0;
  return dot_at(i) && dot_at(i) && i == s.size();
}

// Narrows an href offset to the 32-bit width the offsets are stored in.
std::uint32_t u32(std::size_t n) {
  return static_cast<std::uint32_t>(n);
}

}  // namespace

// Parses one input against an optional base, appending the serialized URL to the caller's buffer
// out_ while it records component offsets. run() must be called first; take() is used only when
// run() returned nullptr.
class Parser {
 public:
  Parser(std::string_view input, const Url* base, std::string& out)
      : in_(input), n_(input.size()), base_(base), out_(out) {}

  // nullptr on success, else why the input is not a URL.
  const char* run();
  Url take();

 private:
  enum class State {
    special_relative_or_authority,
    path_or_authority,
    relative,
    relative_slash,
    special_authority_slashes,
    special_authority_ignore_slashes,
    authority,
    file,
    file_slash,
    file_host,
    path_start,
    path,
    opaque_path,
    query,
    fragment,
    done,
  };

  // Returns '\0' past the end, so lookaheads need no bounds checks.
  char at(std::size_t i) const { return i < n_ ? in_[i] : '\0'; }
  bool is_slash(std::size_t i) const {
    // A backslash counts as a slash only for special schemes.
    return i < n_ && (in_[i] == '/' || (special_ && in_[i] == '\\'));
  }
  bool starts_with_windows_drive_letter(std::size_t i) const;

  // Must be called after kind_ is set, because special_ is derived from it. Every authority offset
  // starts just after the ':', so a URL with no authority gets empty username, host and port
  // slices.
  void set_scheme_end() {
    scheme_end_ = u32(out_.size());
    out_.push_back(':');
    username_end_ = host_start_ = host_end_ = path_start_ = u32(out_.size());
    special_ = kind_ != SchemeKind::other;
  }
  void copy_base_scheme() {
    out_.append(base_->scheme_view());
    kind_ = base_->scheme_kind_;
    set_scheme_end();
  }
  void copy_base_authority();
  void copy_base_path() { out_.append(base_->pathname_view()); }
  void copy_base_query();
  void set_empty_host();
  void shorten_path();

  State scheme_start(std::size_t& i);
  const char* authority(std::size_t& i);
  const char* file_host(std::size_t& i, State& next);
  State path(std::size_t& i);
  State opaque_path(std::size_t& i);
  State query(std::size_t& i);
  void fragment(std::size_t i);
  void finish();

  std::string_view in_;
  std::size_t n_;
  const Url* base_;
  std::string& out_;

  SchemeKind kind_ = SchemeKind::other;
  bool special_ = false;
  HostKind host_kind_ = HostKind::none;
  bool opaque_path_ = false;
  std::int32_t port_ = -1;
  // Offsets into out_: scheme_end_ is at the ':', username_end_ at the ':' or '@' ending the
  // username, host_start_/host_end_ bound the hostname, and path_start_ is where the path begins.
  std::uint32_t scheme_end_ = 0, username_end_ = 0, host_start_ = 0, host_end_ = 0, path_start_ = 0;
  // kAbsent means no '?' or '#' was written; otherwise the offset points at that character.
  std::uint32_t query_start_ = Url::kAbsent, fragment_start_ = Url::kAbsent;
  // Set only by scheme_start; run() checks it after the loop.
  const char* error_ = nullptr;
};

bool Parser::starts_with_windows_drive_letter(std::size_t i) const {
  // True for "C:" at the end, "C:/x" and "C|\\", but false for "C:x".
  if (n_ - i < 2 || !is_alpha(in_[i]) || (in_[i + 1] != ':' && in_[i + 1] != '|')) return false;
  if (n_ - i == 2) return true;
  const char c = in_[i + 2];
  return c == '/' || c == '\\' || c == '?' || c == '#';
}

// Precondition: out_ holds exactly the base's scheme and ':'. The copied text is
// "//userinfo@host:port" with no path. If the base has no host, nothing is copied and the offsets
// from set_scheme_end stand.
void Parser::copy_base_authority() {
  if (!base_->has_host()) return;
  // Same scheme, so the base's offsets hold here unchanged.
  out_.append(std::string_view(base_->href_)
                  .substr(base_->scheme_end_ + 1, base_->path_start_ - base_->scheme_end_ - 1));
  username_end_ = base_->username_end_;
  host_start_ = base_->host_start_;
  host_end_ = base_->host_end_;
  path_start_ = base_->path_start_;
  host_kind_ = base_->host_kind_;
  port_ = base_->port_;
}

void Parser::copy_base_query() {
  // query_view omits the '?', so the '?' is pushed here. query_start_ points at the '?'.
  if (!base_->has_query()) return;
  query_start_ = u32(out_.size());
  out_.push_back('?');
  out_.append(base_->query_view());
}

// Writes "//" with an empty host; all authority offsets then sit right after the slashes.
void Parser::set_empty_host() {
  out_.append("//");
  username_end_ = host_start_ = host_end_ = path_start_ = u32(out_.size());
  host_kind_ = HostKind::empty;
}

// Drops the last segment by truncating at its '/': "/a/b" becomes "/a" and "/a" becomes "". An
// empty path is left as it is.
void Parser::shorten_path() {
  const std::string_view path = std::string_view(out_).substr(path_start_);
  // A file URL keeps its drive letter: "file:///C:/.." stays "file:///C:/".
  if (kind_ == SchemeKind::file && path.size() == 3 && path[0] == '/' && is_alpha(path[1]) &&
      path[2] == ':') {
    return;
  }
  const std::size_t last = path.rfind('/');
  if (last != std::string_view::npos) out_.resize(path_start_ + last);
}

Parser::State Parser::scheme_start(std::size_t& i) {
  // A scheme must start with a letter, continue with kSchemeChar bytes and end in ':'. Without all
  // three, the whole input is read as relative.
  if (n_ > 0 && is_alpha(in_[0])) {
    std::size_t end = 1;
    while (end < n_ && has_class(in_[end], chars::kSchemeChar)) ++end;
    if (end < n_ && in_[end] == ':') {
      out_.append(in_.data(), end);
      // out_ was cleared by parse, so it holds only the scheme here.
      for (char& c : out_) c = to_lower(c);
      kind_ = scheme_kind(out_);
      set_scheme_end();
      i = end + 1;
      if (kind_ == SchemeKind::file) return State::file;
      if (special_) {
        // With the same scheme as the base, input such as "http:x" may still resolve relative to
        // the base.
        if (base_ != nullptr &&
            base_->scheme_view() == std::string_view(out_).substr(0, scheme_end_)) {
          return State::special_relative_or_authority;
        }
        return State::special_authority_slashes;
      }
      // A non-special scheme followed by '/' may carry an authority. Otherwise the path is opaque,
      // as in "mailto:x".
      if (at(i) == '/') {
        ++i;
        return State::path_or_authority;
      }
      return State::opaque_path;
    }
  }

  // No scheme: the input is relative to the base.
  i = 0;
  if (base_ == nullptr) {
    error_ = "relative URL without a base";
    return State::done;
  }
  if (base_->has_opaque_path()) {
    // Against a base with an opaque path, only input starting with '#' is allowed. The scheme,
    // path and query are copied from the base and a new fragment is added after the '#' at index
    // 0.
    if (at(0) != '#' || n_ == 0) {
      error_ = "relative URL against a base with an opaque path";
      return State::done;
    }
    copy_base_scheme();
    opaque_path_ = true;
    copy_base_path();
    copy_base_query();
    i = 1;
    return State::fragment;
  }
  copy_base_scheme();
  return kind_ == SchemeKind::file ? State::file : State::relative;
}

const char* Parser::authority(std::size_t& i) {
  // The authority ends at the first '/', '?' or '#', or at '\\' for special schemes.
  std::size_t end = i;
  while (end < n_ && !(in_[end] == '/' || in_[end] == '?' || in_[end] == '#' ||
                       (special_ && in_[end] == '\\'))) {
    ++end;
  }
  out_.append("//");
  std::size_t host_begin = i;
  // The last '@' splits off the credentials: in "a@b@h" they are "a@b", which is percent-encoded
  // into the username.
  const std::size_t at_sign = in_.substr(i, end - i).rfind('@');
  const std::size_t user_start = out_.size();
  if (at_sign != std::string_view::npos) {
    // Everything before the last "@" is credentials; the first ":" splits them.
    const std::string_view credentials = in_.substr(i, at_sign);
    const std::size_t colon = credentials.find(':');
    append_encoded(out_, credentials.substr(0, colon), kUserinfo);
    username_end_ = u32(out_.size());
    if (colon != std::string_view::npos && colon + 1 < credentials.size()) {
      out_.push_back(':');
      append_encoded(out_, credentials.substr(colon + 1), kUserinfo);
    }
    if (out_.size() > user_start) out_.push_back('@');
    host_begin = i + at_sign + 1;
    // "user@" with nothing after it fails here.
    if (host_begin == end) return "missing host";
  } else {
    username_end_ = u32(out_.size());
  }
  host_start_ = u32(out_.size());

  std::size_t colon = std::string_view::npos;
  bool in_brackets = false;
  // A ':' inside brackets is skipped, so "[::1]:8080" splits at the port colon.
  for (std::size_t k = host_begin; k < end; ++k) {
    const char c = in_[k];
    if (c == ':' && !in_brackets) {
      colon = k;
      break;
    }
    if (c == '[') in_brackets = true;
    if (c == ']') in_brackets = false;
  }
  const std::size_t host_stop = colon == std::string_view::npos ? end : colon;
  if (host_stop == host_begin && (special_ || colon != std::string_view::npos)) {
    return "missing host";
  }
  // parse_host writes the serialized host into out_ and returns its kind or an error message.
  const auto host = parse_host(in_.substr(host_begin, host_stop - host_begin), special_, out_);
  if (!host) return host.error();
  host_kind_ = *host;
  host_end_ = u32(out_.size());

  // "h:" with nothing after the colon sets no port.
  if (colon != std::string_view::npos && colon + 1 < end) {
    std::uint32_t port = 0;
    for (std::size_t k = colon + 1; k < end; ++k) {
      if (!is_digit(in_[k])) return "invalid port";
      // The range check runs after each digit, so the value never overflows. Leading zeros are
      // accepted: "0080" is 80.
      port = port * 10 + static_cast<std::uint32_t>(in_[k] - '0');
      if (port > 65535) return "port out of range";
    }
    if (static_cast<int>(port) != default_port(kind_)) {
      port_ = static_cast<std::int32_t>(port);
      out_.push_back(':');
      out_.append(std::to_string(port));
    }
  }
  path_start_ = u32(out_.size());
  i = end;
  return nullptr;
}

const char* Parser::file_host(std::size_t& i, State& next) {
  std::size_t end = i;
  while (end < n_ && !(in_[end] == '/' || in_[end] == '\\' || in_[end] == '?' || in_[end] == '#')) {
    ++end;
  }
  const std::string_view buffer = in_.substr(i, end - i);
  // i is not advanced here, so the path state reads the drive letter again as its first segment.
  if (is_windows_drive_letter(buffer)) {
    // "file://C:/x" names a drive, not a host: the path state reads it again.
    set_empty_host();
    next = State::path;
    return nullptr;
  }
  set_empty_host();
  if (!buffer.empty()) {
    const auto host = parse_host(buffer, true, out_);
    if (!host) return host.error();
    host_kind_ = *host;
    if (std::string_view(out_).substr(host_start_) == "localhost") {
      out_.resize(host_start_);
      host_kind_ = HostKind::empty;
    }
    // Only updated when a host was written; otherwise the offsets from set_empty_host stand.
    host_end_ = path_start_ = u32(out_.size());
  }
  next = State::path_start;
  i = end;
  return nullptr;
}

// Each pass writes '/' and one segment. Plain bytes are appended in runs, and bytes in kPath are
// percent-encoded one at a time.
Parser::State Parser::path(std::size_t& i) {
  for (;;) {
    const std::size_t segment_start = out_.size();
    out_.push_back('/');
    std::size_t j = i;
    std::size_t run = j;
    for (; j < n_; ++j) {
      const char c = in_[j];
      if (!in_encode_set(c, kPath) && !has_class(c, chars::kPathDelimiter)) continue;
      if (c == '/' || c == '?' || c == '#' || (special_ && c == '\\')) break;
      if (in_encode_set(c, kPath)) {
        out_.append(in_.data() + run, j - run);
        append_percent_byte(out_, c);
        run = j + 1;
      }
    }
    out_.append(in_.data() + run, j - run);

    const bool at_slash = is_slash(j);
    const std::string_view segment = std::string_view(out_).substr(segment_start + 1);
    // The size tests skip the dot checks for longer segments. ".." removes itself and the segment
    // before it, and a trailing slash is kept when the input ends: "/a/b" followed by ".."
    // truncates to "/a/b", shortens to "/a", then pushes '/' to give "/a/".
    if (segment.size() <= 6 && is_double_dot(segment)) {
      out_.resize(segment_start);
      shorten_path();
      if (!at_slash) out_.push_back('/');
    } else if (segment.size() <= 3 && is_single_dot(segment)) {
      out_.resize(segment_start);
      if (!at_slash) out_.push_back('/');
    } else if (kind_ == SchemeKind::file && segment_start == path_start_ &&
               is_windows_drive_letter(segment)) {
      out_[segment_start + 2] = ':';
    }

    if (at_slash) {
      i = j + 1;
      continue;
    }
    if (j >= n_) return State::done;
    i = j + 1;
    // A non-slash stop can only be '?' or '#' here, because '\\' breaks only when it also counts
    // as a slash.
    return in_[j] == '?' ? State::query : State::fragment;
  }
}

// Opaque paths get no added '/' and no dot-segment handling. Only kC0Control bytes are encoded.
// opaque_path_ later makes finish() skip its "/." fix and makes relative input against this URL
// fail.
Parser::State Parser::opaque_path(std::size_t& i) {
  opaque_path_ = true;
  for (; i < n_; ++i) {
    const char c = in_[i];
    if (c == '?' || c == '#') {
      ++i;
      return c == '?' ? State::query : State::fragment;
    }
    if (c == ' ') {
      // A space just before "?" or "#" would otherwise end the path in a
      // space, which re-parsing or setters would strip.
      const char next = at(i + 1);
      if (next == '?' || next == '#') {
        out_.append("%20");
      } else {
        out_.push_back(' ');
      }
    } else {
      append_encoded(out_, c, kC0Control);
    }
  }
  return State::done;
}

Parser::State Parser::query(std::size_t& i) {
  query_start_ = u32(out_.size());
  out_.push_back('?');
  // The query runs to the first '#' at or after i. Special schemes use the kSpecialQuery encode
  // set.
  const std::size_t hash = in_.find('#', i);
  const std::size_t end = hash == std::string_view::npos ? n_ : hash;
  append_encoded(out_, in_.substr(i, end - i), special_ ? kSpecialQuery : kQuery);
  if (hash == std::string_view::npos) return State::done;
  i = hash + 1;
  return State::fragment;
}

void Parser::fragment(std::size_t i) {
  fragment_start_ = u32(out_.size());
  out_.push_back('#');
  append_encoded(out_, in_.substr(i), kFragment);
}

// scheme_start picks the first state, and the loop dispatches until done. Errors from authority()
// or file_host() return at once, while error_ from scheme_start is checked after the loop.
// finish() runs only on success.
const char* Parser::run() {
  std::size_t i = 0;
  State state = scheme_start(i);
  while (state != State::done) {
    switch (state) {
      case State::special_relative_or_authority:
        if (at(i) == '/' && at(i + 1) == '/') {
          i += 2;
          state = State::special_authority_ignore_slashes;
        } else {
          state = State::relative;
        }
        break;

      case State::path_or_authority:
        if (at(i) == '/') {
          ++i;
          state = State::authority;
        } else {
          state = State::path;
        }
        break;

      case State::relative:
        if (is_slash(i)) {
          ++i;
          state = State::relative_slash;
          break;
        }
        copy_base_authority();
        copy_base_path();
        if (i >= n_) {
          copy_base_query();
          state = State::done;
        } else if (in_[i] == '?') {
          ++i;
          state = State::query;
        } else if (in_[i] == '#') {
          copy_base_query();
          ++i;
          state = State::fragment;
        } else {
          shorten_path();
          state = State::path;
        }
        break;

      case State::relative_slash:
        // After one slash, a special scheme treats a second slash or backslash as an authority.
        // Otherwise the base's authority is kept, and path() writes the '/' that was consumed.
        if (special_ && is_slash(i)) {
          ++i;
          state = State::special_authority_ignore_slashes;
        } else if (at(i) == '/') {
          ++i;
          state = State::authority;
        } else {
          copy_base_authority();
          state = State::path;
        }
        break;

      case State::special_authority_slashes:
        // The two slashes are optional here, so "http:h" without a same-scheme base still reads
        // "h" as the host.
        if (at(i) == '/' && at(i + 1) == '/') i += 2;
        state = State::special_authority_ignore_slashes;
        break;

      case State::special_authority_ignore_slashes:
        while (at(i) == '/' || at(i) == '\\') ++i;
        state = State::authority;
        break;

      case State::authority:
        if (const char* error = authority(i)) return error;
        state = State::path_start;
        break;

      case State::file:
        if (at(i) == '/' || at(i) == '\\') {
          ++i;
          state = State::file_slash;
        } else if (base_ != nullptr && base_->scheme_kind_ == SchemeKind::file) {
          // With a file base and no leading slash, the base's host is kept. A drive letter
          // replaces the base's path; any other text appends to the base's path minus its last
          // segment.
          copy_base_authority();
          state = State::path;
          if (i >= n_) {
            copy_base_path();
            copy_base_query();
            state = State::done;
          } else if (in_[i] == '?') {
            copy_base_path();
            ++i;
            state = State::query;
          } else if (in_[i] == '#') {
            copy_base_path();
            copy_base_query();
            ++i;
            state = State::fragment;
          } else if (!starts_with_windows_drive_letter(i)) {
            copy_base_path();
            shorten_path();
          }
        } else {
          set_empty_host();
          state = State::path;
        }
        break;

      case State::file_slash:
        if (at(i) == '/' || at(i) == '\\') {
          ++i;
          state = State::file_host;
          break;
        }
        if (base_ != nullptr && base_->scheme_kind_ == SchemeKind::file) {
          copy_base_authority();
          if (!starts_with_windows_drive_letter(i)) {
            // Keep the base's drive: "/x" against "file:///C:/a" is "file:///C:/x".
            const std::string_view base_path = base_->pathname_view();
            // The base's first path segment, or its whole path when there is no second '/'. It is
            // kept only when it has the form "/C:".
            const std::string_view first = base_path.substr(0, base_path.find('/', 1));
            if (first.size() == 3 && is_alpha(first[1]) && first[2] == ':') out_.append(first);
          }
        } else {
          set_empty_host();
        }
        state = State::path;
        break;

      case State::file_host:
        if (const char* error = file_host(i, state)) return error;
        break;

      case State::path_start:
        if (special_) {
          if (is_slash(i)) ++i;
          state = State::path;
        } else if (i >= n_) {
          state = State::done;
        } else if (in_[i] == '?') {
          ++i;
          state = State::query;
        } else if (in_[i] == '#') {
          ++i;
          state = State::fragment;
        } else {
          if (in_[i] == '/') ++i;
          state = State::path;
        }
        break;

      case State::path:
        state = path(i);
        break;

      case State::opaque_path:
        state = opaque_path(i);
        break;

      case State::query:
        state = query(i);
        break;

      case State::fragment:
        fragment(i);
        state = State::done;
        break;

      case State::done:
        break;
    }
  }
  if (error_ != nullptr) return error_;
  finish();
  return nullptr;
}

// Example: a non-special URL with no host and path "//x" becomes "scheme:/.//x". path_start_ moves
// past "/.", so the pathname stays "//x", and the query and fragment offsets shift by 2.
void Parser::finish() {
  // Without a host, a path starting "//" would read back as an authority.
  if (host_kind_ == HostKind::none && !opaque_path_ && out_.size() >= path_start_ + 2 &&
      out_[path_start_] == '/' && out_[path_start_ + 1] == '/') {
    out_.insert(path_start_, "/.");
    path_start_ += 2;
    if (query_start_ != Url::kAbsent) query_start_ += 2;
    if (fragment_start_ != Url::kAbsent) fragment_start_ += 2;
  }
}

// href_ receives the contents of the shared buffer. Parser::run must have succeeded.
Url Parser::take() {
  Url url;
  url.href_ = out_;
  url.scheme_end_ = scheme_end_;
  url.username_end_ = username_end_;
  url.host_start_ = host_start_;
  url.host_end_ = host_end_;
  url.path_start_ = path_start_;
  url.query_start_ = query_start_;
  url.fragment_start_ = fragment_start_;
  url.port_ = port_;
  url.scheme_kind_ = kind_;
  url.host_kind_ = host_kind_;
  url.opaque_path_ = opaque_path_;
  return url;
}

}  // namespace url_detail

Result<Url> Url::parse(std::string_view input, const Url* base) {
  // Oversized input is rejected before any scanning or allocation.
  if (input.size() > url_detail::kMaxInputLength) return fail("URL too long");
  // Per-thread buffers keep their capacity between parses. The view from prepare_input may point
  // into scratch, so scratch must outlive the parser.
  thread_local std::string scratch;
  thread_local std::string out;
  const std::string_view text = url_detail::prepare_input(input, scratch);
  out.clear();
  // The reserve covers the input, the base href and some slack. Percent-encoding can still make
  // the buffer grow.
  out.reserve(text.size() + (base != nullptr ? base->href().size() : 0) + 16);
  url_detail::Parser parser(text, base, out);
  const char* error = parser.run();
  // take() must run before the buffers below may be released.
  Result<Url> result = error == nullptr ? Result<Url>(parser.take()) : fail(error);
  // A buffer grown past kScratchKeep is freed, so one huge URL does not keep its memory pinned for
  // the thread.
  if (out.capacity() > url_detail::kScratchKeep) out = std::string();
  if (scratch.capacity() > url_detail::kScratchKeep) scratch = std::string();
  return result;
}

Result<Url> Url::parse(std::string_view input, std::string_view base) {
  // The base is parsed with no base of its own, so it must be absolute.
  auto base_url = parse(base);
  if (!base_url) return fail("invalid base URL: " + base_url.error().message);
  return parse(input, &*base_url);
}

std::string Url::origin() const {
  switch (scheme_kind_) {
    case SchemeKind::http:
    case SchemeKind::https:
    case SchemeKind::ws:
    case SchemeKind::wss:
    case SchemeKind::ftp: {
      std::string origin;
      origin.reserve(path_start_ + 2);
      origin.append(protocol_view());
      origin.append("//");
      origin.append(host_view());
      return origin;
    }
    case SchemeKind::file:
      return "null";
    case SchemeKind::other:
      break;
  }
  // A blob URL has the origin of the http(s) URL it was made for.
  if (scheme_view() == "blob") {
    // The blob's path is parsed as a URL on its own; only an http or https result lends its
    // origin.
    auto inner = parse(pathname_view());
    if (inner &&
        (inner->scheme_kind_ == SchemeKind::http || inner->scheme_kind_ == SchemeKind::https)) {
      return inner->origin();
    }
  }
  return "null";
}

std::optional<std::uint16_t> Url::port_number() const {
  // -1 means no port was given, or the given port was the scheme's default.
  if (port_ < 0) return std::nullopt;
  return static_cast<std::uint16_t>(port_);
}

std::optional<std::uint16_t> Url::port_or_default() const {
  if (port_ >= 0) return static_cast<std::uint16_t>(port_);
  const int port = url_detail::default_port(scheme_kind_);
  if (port < 0) return std::nullopt;
  return static_cast<std::uint16_t>(port);
}

std::string_view Url::username_view() const {
  if (host_kind_ == HostKind::none) return {};
  // scheme_end_ + 3 skips the ':' and "//". With no credentials, username_end_ equals that
  // position and the slice is empty.
  return slice(scheme_end_ + 3, username_end_);
}

std::string_view Url::password_view() const {
  // A password exists only when credentials precede the host and the username is followed by ':'.
  // The slice stops before the '@': in "u:p@h" it is "p".
  if (username_end_ >= host_start_ || href_[username_end_] != ':') return {};
  return slice(username_end_ + 1, host_start_ - 1);
}

std::string_view Url::host_view() const {
  if (host_kind_ == HostKind::none) return {};
  // Includes ":port"; hostname_view stops at host_end_.
  return slice(host_start_, path_start_);
}

std::string_view Url::hostname_view() const {
  return slice(host_start_, host_end_);
}

std::string_view Url::port_view() const {
  // host_end_ is below path_start_ only when a ":port" was written. The slice skips the ':'.
  if (host_kind_ == HostKind::none || host_end_ >= path_start_) return {};
  return slice(host_end_ + 1, path_start_);
}

std::string_view Url::search_view() const {
  if (query_start_ == kAbsent) return {};
  const std::uint32_t end =
      fragment_start_ != kAbsent ? fragment_start_ : static_cast<std::uint32_t>(href_.size());
  // A lone '?' gives an empty view, as does having no query. Otherwise the view includes the '?'.
  if (end - query_start_ <= 1) return {};
  return slice(query_start_, end);
}

std::string_view Url::query_view() const {
  const std::string_view search = search_view();
  return search.empty() ? search : search.substr(1);
}

std::string_view Url::hash_view() const {
  // A lone '#' gives an empty view. Otherwise the view includes the '#'.
  if (fragment_start_ == kAbsent || href_.size() - fragment_start_ <= 1) return {};
  return slice(fragment_start_, static_cast<std::uint32_t>(href_.size()));
}

std::string_view Url::fragment_view() const {
  const std::string_view hash = hash_view();
  return hash.empty() ? hash : hash.substr(1);
}

}  // namespace morvane
