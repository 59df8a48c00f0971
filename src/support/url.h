// WHATWG URL Standard parser and serializer.
//
// A Url is its serialization (href) plus the offsets of each component inside
// it, so copying one costs a single string copy and every accessor is a slice.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "support/result.h"

namespace morvane {

namespace url_detail {
class Parser;
enum class SchemeKind : std::uint8_t { http, https, ws, wss, ftp, file, other };
enum class HostKind : std::uint8_t { none, empty, domain, ipv4, ipv6, opaque };
}  // namespace url_detail

class Url {
 public:
  // Parses `input` (UTF-8), resolving it against `base` when given.
  // Any byte string is accepted; failure is an error value. Ill-formed UTF-8
  // is decoded as browsers do: each bad sequence reads as U+FFFD.
  static Result<Url> parse(std::string_view input, const Url* base = nullptr);
  // `base` is parsed first; an invalid base is an error.
  static Result<Url> parse(std::string_view input, std::string_view base);

  // A default Url is empty (href ""): a placeholder, never a parse result.
  Url() = default;

  // Accessors follow the URL Standard's API names and forms.
  const std::string& href() const { return href_; }  // the serialization
  std::string origin() const;                        // "null" for opaque origins
  std::string protocol() const { return std::string(protocol_view()); }  // "https:"
  std::string scheme() const { return std::string(scheme_view()); }      // "https"
  std::string username() const { return std::string(username_view()); }
  std::string password() const { return std::string(password_view()); }
  std::string host() const { return std::string(host_view()); }  // hostname plus ":port" when set
  std::string hostname() const {  // serialized host ("[::1]" for IPv6), empty when none
    return std::string(hostname_view());
  }
  std::string port() const { return std::string(port_view()); }  // empty when default or absent
  std::optional<std::uint16_t> port_number() const;
  std::optional<std::uint16_t> port_or_default() const;  // port, else the scheme's default
  std::string pathname() const { return std::string(pathname_view()); }
  std::string search() const { return std::string(search_view()); }  // "" or "?..."
  std::string hash() const { return std::string(hash_view()); }      // "" or "#..."
  bool has_host() const { return host_kind_ != HostKind::none; }
  bool has_opaque_path() const { return opaque_path_; }  // cannot-be-a-base
  bool is_special() const { return scheme_kind_ != SchemeKind::other; }

  // The same components as views into href(), valid while this Url lives;
  // they never allocate. query_view/fragment_view omit the "?"/"#" and are
  // empty both when the part is absent and when it is empty.
  std::string_view protocol_view() const { return slice(0, scheme_end_ + 1); }
  std::string_view scheme_view() const { return slice(0, scheme_end_); }
  std::string_view username_view() const;
  std::string_view password_view() const;
  std::string_view host_view() const;
  std::string_view hostname_view() const;
  std::string_view port_view() const;
  std::string_view pathname_view() const { return slice(path_start_, path_end()); }
  std::string_view search_view() const;
  std::string_view hash_view() const;
  std::string_view query_view() const;
  std::string_view fragment_view() const;
  bool has_query() const { return query_start_ != kAbsent; }
  bool has_fragment() const { return fragment_start_ != kAbsent; }

  friend bool operator==(const Url& a, const Url& b) { return a.href_ == b.href_; }

 private:
  friend class url_detail::Parser;

  using SchemeKind = url_detail::SchemeKind;
  using HostKind = url_detail::HostKind;
  static constexpr std::uint32_t kAbsent = UINT32_MAX;

  std::string_view slice(std::uint32_t from, std::uint32_t to) const {
    return std::string_view(href_).substr(from, to - from);
  }
  std::uint32_t path_end() const {
    if (query_start_ != kAbsent) return query_start_;
    if (fragment_start_ != kAbsent) return fragment_start_;
    return static_cast<std::uint32_t>(href_.size());
  }

  // href_ = scheme ":" ["//" [user [":" pass] "@"] host [":" port]] ["/."] path ["?" q] ["#" f]
  std::string href_;
  std::uint32_t scheme_end_ = 0;            // the ":" after the scheme
  std::uint32_t username_end_ = 0;          // equals host_start_ without credentials
  std::uint32_t host_start_ = 0;            //
  std::uint32_t host_end_ = 0;              // ":port" follows when host_end_ < path_start_
  std::uint32_t path_start_ = 0;            // after host, port or the "/." guard
  std::uint32_t query_start_ = kAbsent;     // the "?"
  std::uint32_t fragment_start_ = kAbsent;  // the "#"
  std::int32_t port_ = -1;
  SchemeKind scheme_kind_ = SchemeKind::other;
  HostKind host_kind_ = HostKind::none;
  bool opaque_path_ = false;
};

// Domain to ASCII (UTS #46 through ICU with the URL Standard's flags).
// `be_strict` adds the STD3 rules and the DNS length limits.
Result<std::string> domain_to_ascii(std::string_view domain, bool be_strict = false);

}  // namespace morvane
