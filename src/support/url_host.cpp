/*
 * Turns the text of a URL host into its serialized form and appends it to a caller's buffer.
 * parse_host picks the path. A bracketed input goes through parse_ipv6 and serialize_ipv6. A
 * non-special URL's host is checked for forbidden code points and kept as an opaque, C0-encoded
 * string. A special URL's host is percent-decoded and converted by domain_to_ascii; when its last
 * label is numeric, it is reparsed as IPv4 and replaced by dotted decimal. domain_to_ascii
 * lowercases plain ASCII itself and hands everything else to ICU's shared UTS #46 objects.
 */
#include "support/url_host.h"

#include <unicode/uidna.h>

#include <array>
#include <cstdint>
#include <memory>

#include "support/url_chars.h"

namespace morvane::url_detail {
namespace {

// ---- IPv4 -------------------------------------------------------------------

// Numbers saturate here: anything this large fails every range check, and
// capping keeps megabyte-long digit runs from overflowing.
constexpr std::uint64_t kIpv4Saturated = std::uint64_t{1} << 40;

// Parses one dotted part: decimal, "0x" hex or "0" octal; "0x" alone is 0.
bool parse_ipv4_number(std::string_view text, std::uint64_t& value) {
  // An empty part, as in "1..2", is not a number, so the whole address fails.
  if (text.empty()) return false;
  unsigned radix = 10;
  if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    radix = 16;
    text.remove_prefix(2);
  } else if (text.size() >= 2 && text[0] == '0') {
    radix = 8;
    text.remove_prefix(1);
  }
  std::uint64_t v = 0;
  for (char c : text) {
    unsigned digit = 0;
    if (radix == 16) {
      if (!is_hex(c)) return false;
      digit = static_cast<unsigned>(hex_value(c));
    } else {
      if (!is_digit(c)) return false;
      digit = static_cast<unsigned>(c - '0');
      // Octal admits only the digits 0 to 7, so "08" fails here.
      if (digit >= radix) return false;
    }
    v = v * radix + digit;
    // Capping after each digit keeps v*16 below 2^45, so the next multiplication cannot wrap.
    if (v > kIpv4Saturated) v = kIpv4Saturated;
  }
  value = v;
  return true;
}

// A host whose last label is numeric must be an IPv4 address.
bool ends_in_a_number(std::string_view host) {
  if (host.empty()) return false;
  // One trailing dot is ignored, so "1.2.3.4." still ends in a number.
  if (host.back() == '.') host.remove_suffix(1);
  const std::size_t dot = host.rfind('.');
  const std::string_view last = dot == std::string_view::npos ? host : host.substr(dot + 1);
  if (last.empty()) return false;
  bool all_digits = true;
  for (char c : last) all_digits = all_digits && is_digit(c);
  // Plain digits count even when too large; parse_ipv4 then rejects them, which makes the host
  // invalid rather than a domain.
  if (all_digits) return true;
  std::uint64_t ignored = 0;
  // This lets "0x1f" and "0x" count as numbers too; a label like "0xg" fails here, and the host
  // stays a domain.
  return parse_ipv4_number(last, ignored);
}

bool parse_ipv4(std::string_view host, std::uint32_t& address) {
  // A single trailing dot is dropped; a lone "." is left for the part loop to reject as an empty
  // part.
  if (!host.empty() && host.back() == '.' && host.size() > 1) host.remove_suffix(1);
  std::array<std::uint64_t, 4> numbers{};
  std::size_t count = 0;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = host.find('.', start);
    const std::string_view part =
        host.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    // Reached only when a fifth part begins, so any address with more than four parts fails.
    if (count == 4) return false;
    if (!parse_ipv4_number(part, numbers[count])) return false;
    ++count;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  for (std::size_t i = 0; i + 1 < count; ++i) {
    if (numbers[i] > 255) return false;
  }
  // The last number fills every byte the earlier parts leave. With count 3 the limit is 2^16, and
  // "1.2.3" yields (1<<24)+(2<<16)+3. With count 1 the limit is 2^32, so a single number is a
  // whole address.
  const std::uint64_t limit = std::uint64_t{1} << (8 * (5 - count));
  if (numbers[count - 1] >= limit) return false;
  std::uint64_t result = numbers[count - 1];
  // Part i lands in byte 3-i, counting from the least significant byte, so the first part is the
  // most significant.
  for (std::size_t i = 0; i + 1 < count; ++i) result += numbers[i] << (8 * (3 - i));
  address = static_cast<std::uint32_t>(result);
  return true;
}

void serialize_ipv4(std::uint32_t address, std::string& out) {
  // Writes four bytes, most significant first, joined by dots.
  for (int shift = 24; shift >= 0; shift -= 8) {
    out += std::to_string((address >> shift) & 0xFF);
    if (shift != 0) out.push_back('.');
  }
}

// ---- IPv6 -------------------------------------------------------------------

using Ipv6 = std::array<std::uint16_t, 8>;

bool parse_ipv6(std::string_view input, Ipv6& address) {
  address.fill(0);
  std::size_t piece = 0;
  // compress records the piece index where "::" stands; SIZE_MAX means none has been seen.
  std::size_t compress = SIZE_MAX;
  std::size_t p = 0;
  const std::size_t n = input.size();
  // A leading ":" must be part of "::"; a single one fails.
  if (n > 0 && input[0] == ':') {
    if (n < 2 || input[1] != ':') return false;
    p += 2;
    compress = ++piece;
  }
  while (p < n) {
    if (piece == 8) return false;
    if (input[p] == ':') {
      // A second "::" fails.
      if (compress != SIZE_MAX) return false;
      ++p;
      compress = ++piece;
      continue;
    }
    unsigned value = 0;
    std::size_t length = 0;
    // At most four hex digits are read per piece; a fifth leaves p on a hex digit, which the
    // separator check below rejects.
    while (length < 4 && p < n && is_hex(input[p])) {
      value = value * 16 + static_cast<unsigned>(hex_value(input[p]));
      ++p;
      ++length;
    }
    // A "." means the digits just read begin an embedded IPv4 address. p steps back over them so
    // they are reread as decimal, and there must be room for two more pieces (piece at most 6).
    if (p < n && input[p] == '.') {
      if (length == 0) return false;
      p -= length;
      if (piece > 6) return false;
      int numbers_seen = 0;
      while (p < n) {
        int ipv4_piece = -1;
        if (numbers_seen > 0) {
          if (input[p] == '.' && numbers_seen < 4) {
            ++p;
          } else {
            return false;
          }
        }
        if (p >= n || !is_digit(input[p])) return false;
        while (p < n && is_digit(input[p])) {
          const int number = input[p] - '0';
          if (ipv4_piece == -1) {
            ipv4_piece = number;
          } else if (ipv4_piece == 0) {
            return false;
          } else {
            ipv4_piece = ipv4_piece * 10 + number;
          }
          if (ipv4_piece > 255) return false;
          ++p;
        }
        // Each pair of IPv4 bytes fills one piece, high byte first: "192.168" makes 0xC0A8.
        address[piece] = static_cast<std::uint16_t>(address[piece] * 0x100 + ipv4_piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece;
      }
      if (numbers_seen != 4) return false;
      break;
    }
    if (p < n && input[p] == ':') {
      ++p;
      // A single ":" at the very end, after a piece, fails.
      if (p >= n) return false;
    } else if (p < n) {
      return false;
    }
    address[piece] = static_cast<std::uint16_t>(value);
    ++piece;
  }
  if (compress != SIZE_MAX) {
    // Moves the pieces that follow "::" to the end and leaves zeros in the gap. For "1::2", piece
    // is 2 and compress is 1, so address[1]=2 swaps into address[7], giving 1:0:0:0:0:0:0:2.
    std::size_t swaps = piece - compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(address[piece], address[compress + swaps - 1]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    // Without "::", all eight pieces are required.
    return false;
  }
  return true;
}

void serialize_ipv6(const Ipv6& address, std::string& out) {
  // Compress the first longest run of two or more zero pieces.
  std::size_t best = SIZE_MAX, best_len = 1;
  for (std::size_t i = 0; i < 8;) {
    if (address[i] != 0) {
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j < 8 && address[j] == 0) ++j;
    if (j - i > best_len) {
      best = i;
      best_len = j - i;
    }
    i = j;
  }
  static constexpr char kHexDigits[] = "0123456789abcdef";
  out.push_back('[');
  for (std::size_t i = 0; i < 8; ++i) {
    if (i == best) {
      // At the start "::" is written; elsewhere the previous piece already wrote one ":", so one
      // more makes "::". The skip lands on the run's last zero, and the loop's ++i moves past it.
      out += i == 0 ? "::" : ":";
      i += best_len - 1;
      continue;
    }
    const unsigned v = address[i];
    bool started = false;
    for (int shift = 12; shift >= 0; shift -= 4) {
      const unsigned d = (v >> shift) & 0xF;
      // Leading zero digits are dropped, but the last digit is always written, so a zero piece
      // prints as "0".
      if (d != 0 || started || shift == 0) {
        out.push_back(kHexDigits[d]);
        started = true;
      }
    }
    if (i != 7) out.push_back(':');
  }
  out.push_back(']');
}

// ---- Domains ----------------------------------------------------------------

struct IdnaCloser {
  void operator()(UIDNA* idna) const { uidna_close(idna); }
};
using IdnaHandle = std::unique_ptr<UIDNA, IdnaCloser>;

// UTS #46 as the URL Standard configures it: CheckBidi and CheckJoiners on,
// nontransitional processing; beStrict adds UseSTD3ASCIIRules. ICU offers no
// switch for CheckHyphens or VerifyDnsLength, so their errors are masked out.
// ICU's UTS #46 objects are immutable and safe to share between threads.
const UIDNA* idna(bool be_strict) {
  auto open = [](std::uint32_t extra) {
    UErrorCode status = U_ZERO_ERROR;
    // If the open fails, the handle is null, and icu_to_ascii then refuses every domain that
    // reaches ICU.
    IdnaHandle handle(uidna_openUTS46(UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ |
                                          UIDNA_NONTRANSITIONAL_TO_ASCII |
                                          UIDNA_NONTRANSITIONAL_TO_UNICODE | extra,
                                      &status));
    if (U_FAILURE(status)) handle.reset();
    return handle;
  };
  // Function-local statics are initialized once, in a thread-safe way, on first use, and they live
  // until exit.
  static const IdnaHandle lenient = open(0);
  static const IdnaHandle strict = open(UIDNA_USE_STD3_RULES);
  return be_strict ? strict.get() : lenient.get();
}

constexpr std::uint32_t kHyphenErrors =
    UIDNA_ERROR_LEADING_HYPHEN | UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;
constexpr std::uint32_t kDnsLengthErrors =
    UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG | UIDNA_ERROR_DOMAIN_NAME_TOO_LONG;

bool icu_to_ascii(std::string_view domain, bool be_strict, std::string& out) {
  const UIDNA* handle = idna(be_strict);
  // Rejects overlong input before its length is narrowed to int32_t, the type ICU takes.
  if (handle == nullptr || domain.size() > INT32_MAX / 4) return false;
  const auto length = static_cast<std::int32_t>(domain.size());

  // Most domains fit this 256-byte stack buffer. On overflow, ICU reports the needed length in
  // written, and the call is repeated into a heap buffer of exactly that size.
  std::array<char, 256> stack{};
  std::unique_ptr<char[]> heap;
  char* dest = stack.data();
  std::int32_t capacity = static_cast<std::int32_t>(stack.size());
  UIDNAInfo info = UIDNA_INFO_INITIALIZER;
  UErrorCode status = U_ZERO_ERROR;
  std::int32_t written =
      uidna_nameToASCII_UTF8(handle, domain.data(), length, dest, capacity, &info, &status);
  if (status == U_BUFFER_OVERFLOW_ERROR) {
    capacity = written;
    heap = std::make_unique<char[]>(static_cast<std::size_t>(capacity));
    dest = heap.get();
    // status and info are reset because an ICU call does nothing when it is handed a failure
    // status.
    info = UIDNA_INFO_INITIALIZER;
    status = U_ZERO_ERROR;
    written = uidna_nameToASCII_UTF8(handle, domain.data(), length, dest, capacity, &info, &status);
  }
  if (U_FAILURE(status)) return false;
  // Lenient conversion ignores both hyphen errors and DNS length errors; strict conversion still
  // fails on the length errors.
  const std::uint32_t ignored = be_strict ? kHyphenErrors : kHyphenErrors | kDnsLengthErrors;
  if ((info.errors & ~ignored) != 0) return false;
  out.append(dest, static_cast<std::size_t>(written));
  return true;
}

bool is_ascii(std::string_view text) {
  for (char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

// Labels starting "xn--" (any case) carry Punycode that UTS #46 must check.
bool has_ace_label(std::string_view domain) {
  for (std::size_t i = 0; i + 4 <= domain.size(); ++i) {
    // Matches only at the start of a label: "a.xn--b" is found, but "axn--b" is not.
    if ((i == 0 || domain[i - 1] == '.') && to_lower(domain[i]) == 'x' &&
        to_lower(domain[i + 1]) == 'n' && domain[i + 2] == '-' && domain[i + 3] == '-') {
      return true;
    }
  }
  return false;
}

}  // namespace

bool domain_to_ascii(std::string_view domain, bool be_strict, std::string& out) {
  const std::size_t mark = out.size();
  // In lenient mode, ASCII text with no "xn--" label is only lowercased, without calling ICU;
  // strict mode always goes through ICU.
  if (!be_strict && is_ascii(domain) && !has_ace_label(domain)) {
    for (char c : domain) out.push_back(to_lower(c));
  } else if (!icu_to_ascii(domain, be_strict, out)) {
    return false;
  }
  const std::string_view result = std::string_view(out).substr(mark);
  // Either path must produce a non-empty result that holds no forbidden domain code point. On
  // failure, out keeps the bytes already appended.
  if (result.empty()) return false;
  for (char c : result) {
    if (has_class(c, chars::kForbiddenDomain)) return false;
  }
  return true;
}

std::expected<HostKind, const char*> parse_host(std::string_view input, bool special,
                                                std::string& out) {
  if (!input.empty() && input.front() == '[') {
    Ipv6 address;
    if (input.size() < 2 || input.back() != ']' ||
        !parse_ipv6(input.substr(1, input.size() - 2), address)) {
      return std::unexpected("invalid IPv6 address");
    }
    serialize_ipv6(address, out);
    return HostKind::ipv6;
  }

  if (!special) {
    for (char c : input) {
      if (has_class(c, chars::kForbiddenHost)) {
        return std::unexpected("forbidden host code point");
      }
    }
    append_encoded(out, input, kC0Control);
    return input.empty() ? HostKind::empty : HostKind::opaque;
  }

  std::string_view domain = input;
  // Reused per thread, so decoding allocates only when the buffer's capacity grows. domain may
  // view this buffer, so it is read before parse_host runs again on the same thread.
  thread_local std::string decoded;
  if (input.find('%') != std::string_view::npos) {
    decoded.clear();
    append_percent_decoded(decoded, input);
    domain = decoded;
  }
  const std::size_t mark = out.size();
  if (!domain_to_ascii(domain, false, out)) return std::unexpected("invalid domain");

  const std::string_view ascii = std::string_view(out).substr(mark);
  if (ends_in_a_number(ascii)) {
    std::uint32_t address = 0;
    if (!parse_ipv4(ascii, address)) return std::unexpected("invalid IPv4 address");
    out.resize(mark);
    serialize_ipv4(address, out);
    return HostKind::ipv4;
  }
  return HostKind::domain;
}

}  // namespace morvane::url_detail

namespace morvane {

// Public wrapper around the internal conversion; out starts empty, so the appended text is the
// whole result.
Result<std::string> domain_to_ascii(std::string_view domain, bool be_strict) {
  std::string out;
  if (!url_detail::domain_to_ascii(domain, be_strict, out)) {
    return fail("invalid domain");
  }
  return out;
}

}  // namespace morvane
