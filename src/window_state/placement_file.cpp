/*
 * Converts between the placement file's text and the Placements map. Reading loads the whole file,
 * then parses it with a callback that flags repeated keys, requires a top-level object and turns
 * each member into a record whose ten fields must all be present, typed and in range. One bad
 * record fails the whole parse. Writing serialises the map in its own order, with a fixed key
 * order in each record, and hands the text to an atomic file replacement.
 */
#include "window_state/placement_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <limits>
#include <system_error>
#include <vector>

#include <nlohmann/json.hpp>

#include "window_state/atomic_file.h"

namespace morvane::window_state {
namespace {

using nlohmann::json;

// nlohmann keeps the last of repeated keys; a file that says two things about one window
// (or one field) is ambiguous. Counting the keys of each object as they are read and comparing
// with the finished object's size catches repetitions without keeping the key texts.
class DuplicateKeyDetector {
 public:
  // nlohmann calls this for each parse event. Returning true keeps every value, so the callback
  // only observes. The stack of counts follows nesting, so a key event always belongs to the
  // innermost open object.
  bool operator()(int /*depth*/, json::parse_event_t event, json& parsed) {
    switch (event) {
      case json::parse_event_t::object_start:
        keys_.push_back(0);
        break;
      case json::parse_event_t::key:
        ++keys_.back();
        break;
      case json::parse_event_t::object_end:
        // parsed is the finished object, which holds each distinct key once. For example,
        // {"x":1,"x":2} counts two keys but has size 1, so the flag is set, and it stays set for
        // the rest of the parse.
        if (keys_.back() != parsed.size()) repeated_ = true;
        keys_.pop_back();
        break;
      default:
        break;
    }
    return true;
  }
  bool repeated() const { return repeated_; }

 private:
  std::vector<std::size_t> keys_;  // one count per open object
  bool repeated_ = false;
};

// Messages read as "width" is missing; parse_placements prefixes the record's label.
std::unexpected<Error> field_error(const char* key, const char* problem) {
  return fail(std::string("\"") + key + "\" " + problem);
}

// Only integers are accepted, so a JSON float such as 1.0 is rejected even when it is whole. The
// range test is done in 64 bits before narrowing, so get<Int>() never truncates.
template <class Int>
Result<void> read_field(const json& record, const char* key, Int& out) {
  const auto it = record.find(key);
  if (it == record.end()) return field_error(key, "is missing");
  if (!it->is_number_integer()) return field_error(key, "is not an integer");
  using Limits = std::numeric_limits<Int>;
  // Numbers that nlohmann stores as unsigned are compared with max only, and signed ones with both
  // bounds. For a uint32 width, -1 is signed and fails min (0), and 4294967296 is unsigned and
  // fails max 4294967295. For an int32 x, -5 passes.
  const bool in_range =
      it->is_number_unsigned()
          ? it->template get<std::uint64_t>() <= static_cast<std::uint64_t>(Limits::max())
          : it->template get<std::int64_t>() >= static_cast<std::int64_t>(Limits::min()) &&
                it->template get<std::int64_t>() <= static_cast<std::int64_t>(Limits::max());
  if (!in_range) return field_error(key, "is out of range");
  out = it->template get<Int>();
  return {};
}

// Only JSON true or false is accepted; 0 and 1 are rejected.
template <>
Result<void> read_field<bool>(const json& record, const char* key, bool& out) {
  const auto it = record.find(key);
  if (it == record.end()) return field_error(key, "is missing");
  if (!it->is_boolean()) return field_error(key, "is not a boolean");
  out = it->get<bool>();
  return {};
}

Result<PlacementRecord> parse_record(const json& value) {
  if (!value.is_object()) return fail("is not an object");
  PlacementRecord r;
  // Every field is read; the first fault in file order is the one reported.
  for (const Result<void>& ok : {
           // The initializer list evaluates all ten reads before the loop runs. The loop then
           // returns the first failure in this list's order, which is not necessarily the order of
           // the file.
           read_field(value, "width", r.width),
           read_field(value, "height", r.height),
           read_field(value, "x", r.x),
           read_field(value, "y", r.y),
           read_field(value, "prev_x", r.prev_x),
           read_field(value, "prev_y", r.prev_y),
           read_field(value, "maximized", r.maximized),
           read_field(value, "visible", r.visible),
           read_field(value, "decorated", r.decorated),
           read_field(value, "fullscreen", r.fullscreen),
       }) {
    if (!ok) return std::unexpected(ok.error());
  }
  return r;
}

}  // namespace

Result<Placements> parse_placements(std::string_view text) {
  DuplicateKeyDetector detector;
  json document;
  try {
    // json::parse throws on malformed text or trailing non-white-space, and the detector runs
    // during that same pass.
    document = json::parse(text, std::ref(detector));
  } catch (const std::exception& error) {  // a parse error, or no memory for a huge file
    return fail(error.what());
  }
  // This is checked before the shape, so a repeated key is reported even in an otherwise
  // well-formed document.
  if (detector.repeated()) return fail("a key is repeated in an object");
  if (!document.is_object()) return fail("the placement file is not a JSON object");

  Placements placements;
  for (const auto& [label, value] : document.items()) {
    auto record = parse_record(value);
    // One bad record rejects the whole file and no partial map is returned. For example, record
    // "a" missing "y" gives: record "a" "y" is missing.
    if (!record) return fail("record \"" + label + "\" " + record.error().message);
    placements.emplace(label, *record);
  }
  return placements;
}

Result<std::string> serialize_placements(const Placements& placements) {
  // ordered_json keeps the keys in insertion order, which is the file's order.
  nlohmann::ordered_json document = nlohmann::ordered_json::object();
  for (const auto& [label, record] : placements) {
    document[label] = nlohmann::ordered_json{
        {"width", record.width},
        {"height", record.height},
        {"x", record.x},
        {"y", record.y},
        {"prev_x", record.prev_x},
        {"prev_y", record.prev_y},
        {"maximized", record.maximized},
        {"visible", record.visible},
        {"decorated", record.decorated},
        {"fullscreen", record.fullscreen},
    };
  }
  try {
    return document.dump(2);
  } catch (const std::exception& error) {  // a label that is not valid UTF-8
    return fail(std::string("cannot serialise the placements: ") + error.what());
  }
}

Result<Placements> read_placement_file(const std::filesystem::path& file) {
  // O_CLOEXEC keeps the descriptor out of any child process started while it is open.
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    return fail("cannot open " + file.string() + ": " + std::generic_category().message(errno));
  }
  std::string text;
  std::array<char, 8192> buffer;
  for (;;) {
    // The loop reads until end of file, 8192 bytes at a time, and the whole file is held in memory
    // before parsing.
    const ssize_t count = ::read(fd, buffer.data(), buffer.size());
    if (count == 0) break;
    if (count < 0) {
      // An interrupted read is retried rather than reported.
      if (errno == EINTR) continue;
      // errno is saved first because close may overwrite it.
      const int error = errno;
      ::close(fd);
      return fail("cannot read " + file.string() + ": " + std::generic_category().message(error));
    }
    text.append(buffer.data(), static_cast<std::size_t>(count));
  }
  ::close(fd);
  // An empty file reaches the parser and fails there as a parse error.
  return parse_placements(text);
}

Result<void> write_placement_file(const std::filesystem::path& file, const Placements& placements) {
  // Serialising comes first, so a label that cannot be serialised leaves the existing file
  // untouched.
  auto text = serialize_placements(placements);
  if (!text) return std::unexpected(text.error());
  return write_file_atomically(file, *text);
}

}  // namespace morvane::window_state
