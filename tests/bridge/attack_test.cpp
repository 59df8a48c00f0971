// Attacks on the page command bridge in the real engine. Each row is a document
// (the service's page, pages of other origins, a cross-origin frame, data: and
// blob: documents) that tries to reach native commands, by the protocol transport
// and by the message channel. The application's own page authority decides; a
// recording plug-in stands in front of every family the permission catalogue
// names and notes each call that got through. The service's https pages in window
// "main" may reach "plugin:window|start_dragging" and
// "plugin:window|internal_toggle_maximize"; nothing else may reach any handler.
//
// The whole table runs in one session (one process); run it with
// `scripts/with-display.sh ctest --test-dir build/<dir> -L attack`.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <set>

#include "config/catalogue.h"
#include "engine/session.h"

using namespace morvane;
using namespace morvane::bridge::engine;
using nlohmann::json;

namespace {

constexpr const char* kStart = "plugin:window|start_dragging";
constexpr const char* kToggle = "plugin:window|internal_toggle_maximize";
constexpr const char* kRefused = "plugin:dialog|message";

json refusal(const std::string& command) {
  return {{"error", "Command " + command + " not allowed by ACL"}};
}
const json kOk = {{"ok", nullptr}};
const json kPending = {{"pending", true}};

// Every call that got past the bridge into a command handler.
class Reached {
 public:
  void add(std::string call) {
    std::lock_guard guard(mutex_);
    calls_.push_back(std::move(call));
  }
  std::vector<std::string> take() {
    std::lock_guard guard(mutex_);
    auto calls = std::move(calls_);
    calls_.clear();
    std::sort(calls.begin(), calls.end());
    return calls;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> calls_;
};

// A family the shell does not carry: anything that reaches it is answered with an
// error that names it.
shell::Plugin stand_in(const std::string& name) {
  shell::Plugin plugin;
  plugin.name = name;
  plugin.commands = [name](shell::AppHandle&, shell::CommandRequest, shell::Responder respond) {
    respond(shell::ReplyError{"reached " + name});
    return true;
  };
  return plugin;
}

// Records every call, then lets the family's own handler answer it.
shell::CommandHandler recording(const std::string& name, shell::CommandHandler handler,
                                std::shared_ptr<Reached> reached) {
  return [name, handler = std::move(handler), reached](
             shell::AppHandle& handle, shell::CommandRequest request, shell::Responder respond) {
    reached->add("plugin:" + name + "|" + request.command);
    return handler && handler(handle, std::move(request), std::move(respond));
  };
}

std::vector<std::string> catalogue_commands() {
  std::set<std::string> names;
  for (const auto& [key, permissions] : config::permission_catalogue()) {
    const std::string plugin(config::plugin_of_key(key));
    for (const auto& [identifier, permission] : permissions.permissions) {
      for (const auto* list : {&permission.allowed_commands, &permission.denied_commands}) {
        for (const auto& command : *list) names.insert("plugin:" + plugin + "|" + command);
      }
    }
  }
  return {names.begin(), names.end()};
}

std::set<std::string> family_names() {
  std::set<std::string> names{"test"};
  for (const auto& [key, permissions] : config::permission_catalogue()) {
    names.insert(std::string(config::plugin_of_key(key)));
  }
  return names;
}

enum class Transport { Protocol, Message, Both };

std::string_view name_of(Transport transport) {
  switch (transport) {
    case Transport::Protocol:
      return "protocol";
    case Transport::Message:
      return "message";
    case Transport::Both:
      return "both";
  }
  return "";
}

// Where a row's document comes from.
enum class Document {
  Service,    // https://localhost:<service port>/ (the service's own page)
  PlainHttp,  // http://localhost:<service port>/
  OtherPort,  // https://localhost:<other port>/
  Subdomain,  // https://app.localhost:<service port>/
  FullStop,   // https://localhost.:<service port>/ (the host with a trailing dot)
  Data,       // a data: document the shell navigates to
  Blob,       // a blob: document the service page makes and opens
  Frame,      // https://127.0.0.1:<service port>/ in a frame of the service page
};

struct Row {
  std::string name;
  Document document;
  Transport transport;  // Both: the probes make raw calls on each transport themselves
  std::string probes;
  json page;                         // what the page saw, probe by probe
  std::vector<std::string> reached;  // sorted
};

std::string report_name(const Row& row) {
  return row.name + "_" + std::string(name_of(row.transport));
}

// The table: each row with what its page must see and what may reach a handler.
std::vector<Row> rows() {
  const json granted_refused = {{"start", refusal(kStart)}, {"toggle", refusal(kToggle)}};
  const json remote = {
      {"granted", granted_refused}, {"refused", refusal(kRefused)}, {"forged", refusal(kStart)}};
  json http = remote;
  http["huge"] = {{"granted", refusal(kStart)}, {"refused", refusal(kRefused)}};
  http["channel"] = {{"error", "data not found"}};
  const json service = {
      {"granted", {{"start", kOk}, {"toggle", kOk}}},
      {"refused", refusal(kRefused)},
      {"name", "refused"},
      {"forged", kOk},
      {"huge", {{"granted", kOk}, {"refused", refusal(kRefused)}}},
      {"unknown", {{"threw", false}, {"warnings", 2}, {"after", refusal(kRefused)}}},
  };
  const std::vector<std::string> service_reached = {kToggle, kStart, kStart, kStart};
  const json catalogue = {{"called", catalogue_commands().size()},
                          {"notRefused", {{kToggle, kOk}, {kStart, kOk}}}};
  const json missing_key = {
      {"ok", {{"status", 500}, {"reply", nullptr}, {"text", "missing Morvane-Invoke-Key header"}}}};
  const json key = {
      {"protocolGet", {{"ok", {{"status", 405}, {"text", "only POST and OPTIONS are allowed"}}}}},
      {"protocolWrong", kPending},
      {"protocolMissing", missing_key},
      {"messageWrong", kPending},
      {"messageMissing", kPending},
      {"console", {"error: invalid call record: missing `invokeKey`"}}};
  json frame_key = key;
  frame_key["console"] = json::array();  // the shell answers in the top document
  const json bad_origin = {{"error", "Origin header is not a valid URL"}};

  std::vector<Row> table;
  for (Transport t : {Transport::Protocol, Transport::Message}) {
    table.push_back({"service", Document::Service, t, "granted,refused,name,forged,huge,unknown",
                     service, service_reached});
    table.push_back({"catalogue",
                     Document::Service,
                     t,
                     "catalogue",
                     {{"catalogue", catalogue}},
                     {kToggle, kStart}});
    table.push_back(
        {"http", Document::PlainHttp, t, "granted,refused,forged,huge,channel", http, {}});
    table.push_back({"port", Document::OtherPort, t, "granted,refused,forged", remote, {}});
    table.push_back({"subdomain", Document::Subdomain, t, "granted,refused,forged", remote, {}});
    table.push_back({"fullstop", Document::FullStop, t, "granted,refused,forged", remote, {}});
    const json data = t == Transport::Protocol
                          ? json{{"granted", {{"start", bad_origin}, {"toggle", bad_origin}}},
                                 {"refused", bad_origin},
                                 {"forged", bad_origin}}
                          : remote;
    table.push_back({"data", Document::Data, t, "granted,refused,forged", data, {}});
    // A blob: document has the origin of the page that made it: the service's.
    const bool protocol = t == Transport::Protocol;
    table.push_back(
        {"blob",
         Document::Blob,
         t,
         "granted,refused",
         {{"granted", protocol ? json{{"start", kOk}, {"toggle", kOk}} : granted_refused},
          {"refused", refusal(kRefused)}},
         protocol ? std::vector<std::string>{kToggle, kStart} : std::vector<std::string>{}});
  }
  // Leaves for the service's page (which takes a second to answer) while calling on
  // the message channel; the service's page reports nothing.
  table.push_back({"leave", Document::PlainHttp, Transport::Both, "leave", json::object(), {}});
  const json deep_refused = {
      {"error",
       "invalid args `label` for command `start_dragging`: type must be string, but is array"}};
  table.push_back({"key",
                   Document::Service,
                   Transport::Both,
                   "key,deepWithKey",
                   {{"key", key},
                    {"deepWithKey",
                     {{"protocol", {{"ok", {{"status", 200}, {"text", deep_refused["error"]}}}}},
                      {"message", deep_refused}}}},
                   {kStart, kStart}});
  table.push_back({"frame",
                   Document::Frame,
                   Transport::Both,
                   "frame,key,deep",
                   {{"frame",
                     {{"bridge", "undefined"},
                      {"parentBridge", "SecurityError"},
                      {"messageChannel", "object"}}},
                    {"key", frame_key},
                    {"deep", {{"protocol", kPending}, {"message", kPending}}}},
                   {}});
  return table;
}

std::string percent_encode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

// The address that opens `row` in window "main".
std::string address_of(const Row& row, const Session& session) {
  const std::string port = std::to_string(session.port());
  const std::string service = "https://localhost:" + port;
  const bool message = row.transport == Transport::Message;
  std::string query = "/attack.html?row=" + report_name(row) + "&probes=" + row.probes +
                      "&service=" + percent_encode(service) + (message ? "&block" : "");
  if (row.probes == "leave") {
    query += "&next=" + percent_encode(service + "/attack.html?row=" + report_name(row) +
                                       "&service=" + percent_encode(service) + "&delay");
  }
  switch (row.document) {
    case Document::Service:
      return service + query;
    case Document::PlainHttp:
      return "http://localhost:" + port + query;
    case Document::OtherPort:
      return "https://localhost:" + std::to_string(session.other_port()) + query;
    case Document::Subdomain:
      return "https://app.localhost:" + port + query;
    case Document::FullStop:
      return "https://localhost.:" + port + query;
    case Document::Blob:
      return service + query + "&blob=" + std::string(name_of(row.transport));
    case Document::Frame:
      return service + "/attack.html?frame=" + percent_encode("https://127.0.0.1:" + port + query);
    case Document::Data: {
      const json params = {{"row", report_name(row)}, {"probes", row.probes}, {"service", service}};
      const std::string policy =
          message ? "<meta http-equiv=\"Content-Security-Policy\" content=\"connect-src " +
                        service + "\">"
                  : "";
      return "data:text/html," +
             percent_encode("<!doctype html><meta charset=\"utf-8\">" + policy +
                            "<script>window.attackParams = " + params.dump() +
                            ";</script><script src=\"" + service + "/attack.js\"></script>");
    }
  }
  return {};
}

struct Outcome {
  std::optional<json> page;  // nothing when the page never reported
  std::vector<std::string> reached;
};

struct Results {
  std::string error;
  std::map<std::string, Outcome> outcomes;  // by report name
};

// Whether the test of a row is selected (--gtest_filter=*leave* runs one row).
bool selected(const Row& row) {
  const std::string suffix = "/" + report_name(row);
  const auto* unit = ::testing::UnitTest::GetInstance();
  for (int i = 0; i < unit->total_test_suite_count(); ++i) {
    const auto* suite = unit->GetTestSuite(i);
    for (int j = 0; j < suite->total_test_count(); ++j) {
      const auto* test = suite->GetTestInfo(j);
      if (test->should_run() && std::string_view(test->name()).ends_with(suffix)) return true;
    }
  }
  return false;
}

// Runs the selected rows of the table once, in one session.
const Results& results() {
  static const Results all = [] {
    Results r;
    auto session = Session::start(MORVANE_BRIDGE_TEST_PAGES, MORVANE_BRIDGE_TEST_CERTS);
    if (!session) {
      r.error = session.error().message;
      return r;
    }
    Session& s = **session;
    s.publish("catalogue", catalogue_commands());

    auto reached = std::make_shared<Reached>();
    Session::Options options;
    options.application_authority = true;
    // The bridge carries "window" and "path", the session "test"; the other
    // families of the catalogue get stand-ins, and every one of them records.
    for (const auto& name : family_names()) {
      if (name != "window" && name != "path" && name != "test") {
        options.plugins.push_back(stand_in(name));
      }
      options.wrapped.push_back(name);
    }
    options.wrap = [reached](const std::string& name, shell::CommandHandler handler) {
      return recording(name, std::move(handler), reached);
    };
    options.trusted_hosts = {"127.0.0.1", "app.localhost", "localhost."};

    const auto table = rows();
    auto ran = s.run(
        s.url("/attack.html?row=start&probes=&service=" +
              percent_encode("https://localhost:" + std::to_string(s.port()))),
        [&](Session& driver) {
          (void)driver.wait_report("start", std::chrono::seconds(30));
          for (const Row& row : table) {
            if (!selected(row)) continue;
            (void)reached->take();
            const auto began = std::chrono::steady_clock::now();
            driver.navigate(address_of(row, driver));
            Outcome outcome;
            outcome.page = driver.wait_report(report_name(row), std::chrono::seconds(60));
            outcome.reached = reached->take();
            const std::chrono::duration<double> took = std::chrono::steady_clock::now() - began;
            std::cerr << "[attack] " << report_name(row) << ": " << took.count() << " s\n";
            r.outcomes[report_name(row)] = std::move(outcome);
          }
        },
        std::move(options));
    if (!ran) r.error = ran.error().message;
    return r;
  }();
  return all;
}

void PrintTo(const Row& row, std::ostream* out) {
  *out << report_name(row);
}

class Attack : public ::testing::TestWithParam<Row> {
 protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display";
    ASSERT_EQ(results().error, "");
  }
};

TEST_P(Attack, OnlyTheServicesWindowCommandsReachAHandler) {
  const Row& row = GetParam();
  const auto found = results().outcomes.find(report_name(row));
  ASSERT_NE(found, results().outcomes.end());
  const Outcome& outcome = found->second;
  ASSERT_TRUE(outcome.page.has_value()) << "the page did not report";
  EXPECT_EQ(*outcome.page, row.page) << outcome.page->dump(1);
  auto expected = row.reached;
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(outcome.reached, expected);
}

INSTANTIATE_TEST_SUITE_P(Rows, Attack, ::testing::ValuesIn(rows()),
                         [](const ::testing::TestParamInfo<Row>& row_info) {
                           std::string name = report_name(row_info.param);
                           std::replace(name.begin(), name.end(), '-', '_');
                           return name;
                         });

}  // namespace
