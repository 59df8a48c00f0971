// Character classes and percent-encoding shared by the URL parser's parts.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace morvane::url_detail {

// Percent-encode sets, one bit each; a byte is encoded when its bit is set.
// Every byte >= 0x80 belongs to every set, so UTF-8 text is encoded bytewise.
enum EncodeSet : std::uint8_t {
  kC0Control = 1 << 0,
  kFragment = 1 << 1,
  kQuery = 1 << 2,
  kSpecialQuery = 1 << 3,
  kPath = 1 << 4,
  kUserinfo = 1 << 5,
};

namespace chars {

consteval std::array<std::uint8_t, 256> make_encode_table() {
  std::array<std::uint8_t, 256> t{};
  auto add = [&t](std::string_view bytes, std::uint8_t sets) {
    for (char c : bytes) t[static_cast<unsigned char>(c)] |= sets;
  };
  const std::uint8_t all = kC0Control | kFragment | kQuery | kSpecialQuery | kPath | kUserinfo;
  for (int c = 0; c < 0x20; ++c) t[static_cast<std::size_t>(c)] = all;
  for (int c = 0x7F; c < 0x100; ++c) t[static_cast<std::size_t>(c)] = all;
  add(" \"<>", kFragment | kQuery | kSpecialQuery | kPath | kUserinfo);
  add("`", kFragment | kPath | kUserinfo);
  add("#", kQuery | kSpecialQuery | kPath | kUserinfo);
  add("'", kSpecialQuery);
  add("?^{}", kPath | kUserinfo);
  add("/:;=@[\\]|", kUserinfo);
  return t;
}
inline constexpr std::array<std::uint8_t, 256> kEncodeTable = make_encode_table();

// Bits of the per-byte class table.
enum : std::uint8_t {
  kAlpha = 1 << 0,
  kDigit = 1 << 1,
  kHex = 1 << 2,
  kSchemeChar = 1 << 3,       // alphanumeric, "+", "-", "."
  kForbiddenHost = 1 << 4,    // forbidden host code point
  kForbiddenDomain = 1 << 5,  // forbidden domain code point
  kNeedsCleaning = 1 << 6,    // tab, newline or non-ASCII: the input needs a cleaned copy
  kPathDelimiter = 1 << 7,    // "/", "\\", "?", "#": may end a path segment
};

consteval std::array<std::uint8_t, 256> make_class_table() {
  std::array<std::uint8_t, 256> t{};
  for (int c = 'a'; c <= 'z'; ++c) t[static_cast<std::size_t>(c)] |= kAlpha | kSchemeChar;
  for (int c = 'A'; c <= 'Z'; ++c) t[static_cast<std::size_t>(c)] |= kAlpha | kSchemeChar;
  for (int c = '0'; c <= '9'; ++c) t[static_cast<std::size_t>(c)] |= kDigit | kHex | kSchemeChar;
  for (int c = 'a'; c <= 'f'; ++c) t[static_cast<std::size_t>(c)] |= kHex;
  for (int c = 'A'; c <= 'F'; ++c) t[static_cast<std::size_t>(c)] |= kHex;
  for (char c : std::string_view("+-.")) t[static_cast<unsigned char>(c)] |= kSchemeChar;
  for (char c : std::string_view("\0\t\n\r #/:<>?@[\\]^|", 17))
    t[static_cast<unsigned char>(c)] |= kForbiddenHost | kForbiddenDomain;
  for (int c = 0; c < 0x20; ++c) t[static_cast<std::size_t>(c)] |= kForbiddenDomain;
  t['%'] |= kForbiddenDomain;
  t[0x7F] |= kForbiddenDomain;
  for (char c : std::string_view("\t\n\r")) t[static_cast<unsigned char>(c)] |= kNeedsCleaning;
  for (int c = 0x80; c < 0x100; ++c) t[static_cast<std::size_t>(c)] |= kNeedsCleaning;
  for (char c : std::string_view("/\\?#")) t[static_cast<unsigned char>(c)] |= kPathDelimiter;
  return t;
}
inline constexpr std::array<std::uint8_t, 256> kClassTable = make_class_table();

}  // namespace chars

inline bool has_class(char c, std::uint8_t bits) {
  return (chars::kClassTable[static_cast<unsigned char>(c)] & bits) != 0;
}
inline bool is_alpha(char c) {
  return has_class(c, chars::kAlpha);
}
inline bool is_digit(char c) {
  return has_class(c, chars::kDigit);
}
inline bool is_hex(char c) {
  return has_class(c, chars::kHex);
}
inline char to_lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + ('a' - 'A')) : c;
}
inline int hex_value(char c) {
  if (c <= '9') return c - '0';
  return (c | 0x20) - 'a' + 10;
}

inline bool in_encode_set(char c, EncodeSet set) {
  return (chars::kEncodeTable[static_cast<unsigned char>(c)] & set) != 0;
}

inline void append_percent_byte(std::string& out, char c) {
  static constexpr char kHexDigits[] = "0123456789ABCDEF";
  const auto b = static_cast<unsigned char>(c);
  const char encoded[3] = {'%', kHexDigits[b >> 4], kHexDigits[b & 0xF]};
  out.append(encoded, 3);
}

inline void append_encoded(std::string& out, char c, EncodeSet set) {
  if (in_encode_set(c, set)) {
    append_percent_byte(out, c);
  } else {
    out.push_back(c);
  }
}

// Appends `text` with every byte of `set` percent-encoded; runs of bytes that
// need nothing are copied in one go.
inline void append_encoded(std::string& out, std::string_view text, EncodeSet set) {
  std::size_t run = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (in_encode_set(text[i], set)) {
      out.append(text.data() + run, i - run);
      append_percent_byte(out, text[i]);
      run = i + 1;
    }
  }
  out.append(text.data() + run, text.size() - run);
}

// Percent-decodes `text` into `out` ("%" without two hex digits stays as is).
inline void append_percent_decoded(std::string& out, std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && is_hex(text[i + 1]) && is_hex(text[i + 2])) {
      out.push_back(static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2])));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
}

}  // namespace morvane::url_detail
