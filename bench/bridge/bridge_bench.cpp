// The bridge's round trips and channel throughput in WebKitGTK, side by side with
// the bare engine's floor in the same run. Run under scripts/with-display.sh:
//   bridge_bench [--calls N] [--rounds N] [--transport message]
// (--transport message runs only the message transport's round trips, for profiling.)
// Prints a table and, last, the raw figures as one JSON line.
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

#include "engine/session.h"

using morvane::bridge::engine::Session;
using nlohmann::json;

namespace {

// Prints one table row: the floor's median, p99 and calls per second, then the bridge's, then how
// far the bridge's median is above the floor's as a percentage of the floor. For example, a floor
// of 0.200 ms and a bridge of 0.250 ms print +25.0 %.
void row(const char* name, const json& floor, const json& bridge) {
  const double floor_median = floor["median_ms"], bridge_median = bridge["median_ms"];
  std::printf("%-10s %10.3f %10.3f %10.0f | %10.3f %10.3f %10.0f | %+8.1f %%\n", name, floor_median,
              floor["p99_ms"].get<double>(), floor["calls_per_s"].get<double>(), bridge_median,
              bridge["p99_ms"].get<double>(), bridge["calls_per_s"].get<double>(),
              100.0 * (bridge_median - floor_median) / floor_median);
}

}  // namespace

int main(int argc, char** argv) {
  std::string calls = "400", rounds = "5";
  bool message_only = false;
  // Arguments are read in pairs, option then value. An unknown option skips its value, and a last
  // option with no value is ignored. A --transport with any value but "message" sets message_only
  // back to false.
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string option = argv[i];
    if (option == "--calls") calls = argv[i + 1];
    if (option == "--rounds") rounds = argv[i + 1];
    if (option == "--transport") message_only = std::string(argv[i + 1]) == "message";
  }
  // Both pages get the same query, so each runs the same counts; the values pass through unchecked
  // as text.
  const std::string query = "&calls=" + calls + "&rounds=" + rounds;
  if (!std::getenv("DISPLAY")) {
    std::cerr << "bridge_bench needs a display: run it under scripts/with-display.sh\n";
    return 2;
  }
  auto session = Session::start(MORVANE_BRIDGE_BENCH_PAGES, MORVANE_BRIDGE_TEST_CERTS);
  if (!session) {
    std::cerr << session.error().message << "\n";
    return 1;
  }
  Session& s = **session;
  json protocol, message;
  // Both modes end on the message page with the same query, so its figures are comparable with or
  // without the protocol run.
  const std::string message_page = "/bench.html?mode=message&block&isolated" + query;
  const std::string first =
      message_only ? message_page : "/bench.html?mode=protocol&isolated" + query;
  // The driver goes through the pages in order. It waits up to 600 s for the protocol report,
  // navigates to the message page, then waits for the message report. A report that never arrives
  // becomes null json through value_or, which the check below catches.
  auto ran = s.run(s.url(first), [&](Session& driver) {
    if (!message_only) {
      protocol = driver.wait_report("protocol", std::chrono::seconds(600)).value_or(json());
      driver.navigate(driver.url(message_page));
    }
    message = driver.wait_report("message", std::chrono::seconds(600)).value_or(json());
  });
  if (!ran) {
    std::cerr << ran.error().message << "\n";
    return 1;
  }
  // Protocol is only required when it ran. In message-only mode it stays null, and contains on a
  // non-object returns false, so only a missing or crashed message report fails that run.
  if ((!message_only && protocol.is_null()) || message.is_null() || protocol.contains("crashed") ||
      message.contains("crashed")) {
    std::cerr << "the benchmark page failed: " << protocol.dump() << " " << message.dump() << "\n";
    return 1;
  }

  // The clock description comes from the protocol report alone, so message-only runs print none.
  if (!message_only) std::printf("clock: %s\n\n", protocol["clock"].dump().c_str());
  std::printf("round trip  %32s | %32s | bridge adds\n", "engine floor", "bridge");
  std::printf("%-10s %10s %10s %10s | %10s %10s %10s | (median)\n", "transport", "median ms",
              "p99 ms", "calls/s", "median ms", "p99 ms", "calls/s");
  if (!message_only) {
    row("protocol", protocol["protocol"]["floor"], protocol["protocol"]["bridge"]);
    // The (headers) row measures the floor_headers figures against the same bridge figures as the
    // protocol row.
    row("(headers)", protocol["protocol"]["floor_headers"], protocol["protocol"]["bridge"]);
  }
  row("message", message["message"]["floor"], message["message"]["bridge"]);
  std::printf("page-side work of one call (no transport): %.1f us\n",
              message["page_side"]["us_per_call"].get<double>());
  // Message-only runs stop after the round-trip table, and their JSON line holds just the message
  // report.
  if (message_only) {
    std::cout << "\n" << json{{"message", message}}.dump() << std::endl;
    return 0;
  }
  std::printf("\nchannel     %12s %12s %8s\n", "floor MB/s", "bridge MB/s", "ratio");
  // size + 8 skips the 8 characters of "channel_", so the rows read "1mb" and "64mb". A ratio
  // above 1 means the bridge moved more MB/s than the floor.
  for (const char* size : {"channel_1mb", "channel_64mb"}) {
    const double floor = protocol[size]["floor_mb_per_s"],
                 bridge = protocol[size]["channel_mb_per_s"];
    std::printf("%-11s %12.1f %12.1f %8.2f\n", size + 8, floor, bridge, bridge / floor);
  }
  std::cout << "\n" << json{{"protocol", protocol}, {"message", message}}.dump() << std::endl;
  return 0;
}
