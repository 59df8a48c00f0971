// The bridge in WebKitGTK: a test page calls through the real engine and reports
// what it saw. One session serves every test below.
#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

#include "engine/session.h"

using namespace morvane::bridge::engine;
using nlohmann::json;

namespace {

// Filled once by SetUpTestSuite and only read by the tests; a non-empty `error` means the session
// never produced usable reports, and SetUp then fails every test on it.
struct Results {
  std::string error;
  json main, blocked;
  bool maximized_after_toggle = false;
};

// A function-local static, so the suite setup and each test fixture instance see the same results
// without a global constructor.
Results& results() {
  static Results r;
  return r;
}

class BridgeInEngine : public ::testing::Test {
 protected:
  // Runs the whole engine session once for the suite; without a DISPLAY it returns at once,
  // leaving the results empty, and SetUp skips each test instead of failing it.
  static void SetUpTestSuite() {
    if (!std::getenv("DISPLAY")) return;
    Results& r = results();
    auto session = Session::start(MORVANE_BRIDGE_TEST_PAGES, MORVANE_BRIDGE_TEST_CERTS);
    if (!session) {
      r.error = session.error().message;
      return;
    }
    Session& s = **session;
    // run() blocks this thread in the GTK event loop while the lambda runs on its own thread; the
    // order matters, because the main report must arrive before the same window is navigated to
    // the blocked suite, and the loop ends only when the lambda returns.
    auto ran = s.run(s.url("/bridge_test.html?suite=main"), [&r](Session& driver) {
      auto main = driver.wait_report("main");
      if (!main) {
        r.error = "the main suite did not report";
        return;
      }
      r.main = *main;
      // The window manager maximises asynchronously.
      for (int i = 0; i < 100 && !r.maximized_after_toggle; ++i) {
        r.maximized_after_toggle = driver.main_window_maximized();
        if (!r.maximized_after_toggle) std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
      // The "block" query makes the server add a content security policy that keeps fetch() to the
      // page's own origin and the service's, which drives the page onto the message transport.
      driver.navigate(driver.url("/bridge_test.html?suite=blocked&block"));
      auto blocked = driver.wait_report("blocked");
      if (!blocked) {
        r.error = "the blocked suite did not report";
        return;
      }
      r.blocked = *blocked;
    });
    // A failure of run() itself replaces any error text the driver had recorded.
    if (!ran) r.error = ran.error().message;
  }

  // Per-test guard: skip without a display, and fail fast when the session reported an error or
  // the main suite page reported a crash.
  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display";
    ASSERT_EQ(results().error, "");
    ASSERT_FALSE(results().main.contains("crashed")) << results().main.dump();
  }

  const json& main() { return results().main; }
  const json& blocked() { return results().blocked; }
};

}  // namespace

TEST_F(BridgeInEngine, InjectsTheBridgeObject) {
  EXPECT_EQ(main()["marker"], true);
  EXPECT_EQ(main()["metadata"], json({{"currentWindow", {{"label", "main"}}},
                                      {"currentWebview", {{"label", "main"}}}}));
  EXPECT_EQ(main()["enumerable"], json::array()) << "members are not enumerable";
  EXPECT_EQ(main()["readOnly"], "function");
}

TEST_F(BridgeInEngine, GrantedCallReachesTheWindowFamily) {
  EXPECT_EQ(main()["granted"], json({{"ok", nullptr}}));
  EXPECT_TRUE(results().maximized_after_toggle);
}

TEST_F(BridgeInEngine, RefusedCallRejectsWithTheRefusal) {
  EXPECT_EQ(main()["refused"],
            json({{"error", "Command plugin:dialog|message not allowed by ACL"}}));
  EXPECT_EQ(main()["unknownFamily"],
            json({{"error", "Command plugin:nowhere|x not allowed by ACL"}}));
}

// A call made with the wrong invoke key is neither answered nor rejected: both of the page's
// attempts are still pending when it reports.
TEST_F(BridgeInEngine, WrongInvokeKeyLeavesTheCallPending) {
  EXPECT_EQ(main()["wrongKey"], json::parse(R"([{"pending":true},{"pending":true}])"));
}

TEST_F(BridgeInEngine, PayloadsArriveAsSent) {
  EXPECT_EQ(main()["noPayload"], json({{"ok", json::object()}}));
  EXPECT_EQ(main()["transport"], json({{"ok", "protocol"}}));
  EXPECT_EQ(main()["rawPayload"], json({{"ok", {1, 2, 255}}}));
  // A plain JavaScript array as payload is sent as raw bytes, so it comes back as the same byte
  // values as the typed-array payload.
  EXPECT_EQ(main()["arrayPayload"], json({{"ok", {1, 2, 255}}})) << "an array travels as bytes";
  EXPECT_EQ(main()["mapPayload"], json({{"ok", {{"m", {{"k", 1}}}}}}));
}

TEST_F(BridgeInEngine, LargeRepliesArriveIntactThroughChannels) {
  EXPECT_EQ(main()["channelSmall"], json({{"count", 1}, {"intact", true}}));
  EXPECT_EQ(main()["channel100k"], json({{"count", 1}, {"intact", true}}));
  EXPECT_EQ(main()["channel10m"], json({{"count", 1}, {"intact", true}}));
  EXPECT_EQ(main()["channelJson"], json({{"count", 3}, {"intact", true}}));
  EXPECT_EQ(main()["protocol10m"], json({{"ok", true}}));
}

// Once the protocol is blocked, both calls go over messages, and refusals, empty payloads and byte
// replies still work on that transport.
TEST_F(BridgeInEngine, BlockedProtocolSwitchesToMessagesForGood) {
  ASSERT_FALSE(blocked().contains("crashed")) << blocked().dump();
  EXPECT_EQ(blocked()["first"], json({{"ok", "message"}}));
  EXPECT_EQ(blocked()["second"], json({{"ok", "message"}}));
  EXPECT_EQ(blocked()["refused"],
            json({{"error", "Command plugin:dialog|message not allowed by ACL"}}));
  EXPECT_EQ(blocked()["noPayload"], json({{"ok", json::object()}}));
  EXPECT_EQ(blocked()["longJson"], json({{"ok", 20000 - 4}}));
  EXPECT_EQ(blocked()["bytes"], json({{"ok", true}}));
}
