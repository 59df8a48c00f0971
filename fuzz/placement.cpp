// The placement file reader and writer.
// Checks: records the reader accepts, written by the writer and read again, are the same
// records, and writing them again gives the same text.
#include "fuzz_support.h"
#include "window_state/placement_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace morvane::window_state;
  auto placements = parse_placements(morvane::fuzz::as_text(data, size));
  if (!placements) {
    FUZZ_CHECK(!placements.error().message.empty());
    return 0;
  }
  auto text = serialize_placements(*placements);
  FUZZ_CHECK(text);
  auto again = parse_placements(*text);
  FUZZ_CHECK(again && *again == *placements);
  auto text_again = serialize_placements(*again);
  FUZZ_CHECK(text_again && *text_again == *text);
  return 0;
}
