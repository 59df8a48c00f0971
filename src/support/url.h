// WHATWG URL Standard parser and serializer.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "support/result.h"

namespace morvane {

class Url {
 public:
  // Parses `input` (UTF-8), resolving it against `base` when given.
  // Any byte string is accepted; failure is an error value.
  static Result<Url> parse(std::string_view input, const Url* base = nullptr);
  static Result<Url> parse(std::string_view input, std::string_view base);

  // Accessors follow the URL Standard's API names and forms.
  const std::string& href() const;  // the serialization
  std::string origin() const;       // "null" for opaque origins
  std::string protocol() const;     // "https:"
  std::string scheme() const;       // "https"
  std::string username() const;
  std::string password() const;
  std::string host() const;      // hostname plus ":port" when a port is set
  std::string hostname() const;  // serialized host ("[::1]" for IPv6), empty when none
  std::string port() const;      // empty when default or absent
  std::optional<std::uint16_t> port_number() const;
  std::optional<std::uint16_t> port_or_default() const;  // port, else the scheme's default
  std::string pathname() const;
  std::string search() const;  // "" or "?..."
  std::string hash() const;    // "" or "#..."
  bool has_host() const;
  bool has_opaque_path() const;  // cannot-be-a-base
  bool is_special() const;

  friend bool operator==(const Url& a, const Url& b) { return a.href() == b.href(); }

  // (private representation is the parser's choice)
 private:
  std::string href_;
};

// Host parsing / domain to ASCII, exposed for the toascii conformance table.
Result<std::string> domain_to_ascii(std::string_view domain, bool be_strict = false);

}  // namespace morvane
