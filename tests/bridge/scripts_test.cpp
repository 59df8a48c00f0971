// The scripts the shell writes into pages.
#include <gtest/gtest.h>

#include "bridge/names.h"
#include "bridge/scripts.h"

using namespace morvane::bridge;

TEST(ReplyScripts, LongObjectsAndArraysGoThroughJsonParse) {
  // The brackets and quotes add 4 characters, so at_limit is exactly 10240 characters and stays a
  // bare literal, while over_limit is 10241 and is wrapped in JSON.parse('...').
  const std::string at_limit = "[\"" + std::string(10240 - 4, 'a') + "\"]";
  const std::string over_limit = "[\"" + std::string(10241 - 4, 'a') + "\"]";
  EXPECT_EQ(json_value_expression(at_limit), at_limit);
  EXPECT_EQ(json_value_expression(over_limit), "JSON.parse('" + over_limit + "')");
  const std::string long_string = "\"" + std::string(20000, 'a') + "\"";
  EXPECT_EQ(json_value_expression(long_string), long_string) << "only objects and arrays";

  // Quotes, backslashes and line separators are escaped for the single-quoted literal.
  const std::string tricky = "{\"k\":\"it's \\\"q\\\" \\\\ \xE2\x80\xA8 \xE2\x80\xA9\",\"pad\":\"" +
                             std::string(10240, 'p') + "\"}";
  const std::string expression = json_value_expression(tricky);
  ASSERT_TRUE(
      expression.starts_with("JSON.parse('{\"k\":\"it\\'s \\\\\"q\\\\\" \\\\\\\\ "
                             "\\u2028 \\u2029\""))
      << expression.substr(0, 60);
  EXPECT_TRUE(expression.ends_with("\"}')"));
}

TEST(ReplyScripts, CallTheRunCallbackMember) {
  // One JSON argument behind a dotted name: the engine reads it without compiling.
  EXPECT_EQ(reply_script(7, "null"), "window.__MORVANE_BRIDGE__.reply([7,null])");
  EXPECT_EQ(reply_script(4294967295, R"({"a":[1]})"),
            R"(window.__MORVANE_BRIDGE__.reply([4294967295,{"a":[1]}]))");
  // Over the limit, an array reply switches to the bracket-indexed runCallback form with two
  // arguments and JSON.parse, while a long string stays in the reply([...]) form.
  const std::string long_array = "[\"" + std::string(20000, 'a') + "\"]";
  EXPECT_EQ(reply_script(7, long_array),
            R"(window["__MORVANE_BRIDGE__"]["runCallback"](7, JSON.parse(')" + long_array + "'))");
  const std::string long_string = "\"" + std::string(20000, 'a') + "\"";
  EXPECT_EQ(reply_script(7, long_string),
            "window.__MORVANE_BRIDGE__.reply([7," + long_string + "])");
  // Bytes become a Uint8Array literal of decimal values, and the script takes its underlying
  // ArrayBuffer.
  EXPECT_EQ(byte_buffer_expression(std::vector<std::uint8_t>{0, 255, 7}),
            "new Uint8Array([0,255,7]).buffer");
  EXPECT_EQ(console_error_script("bad \"call\"\n"), R"(console.error("bad \"call\"\n"))");
  // The invalid byte 0xFF is replaced by U+FFFD, whose UTF-8 encoding is EF BF BD.
  EXPECT_EQ(json_string("\xff"), "\"\xEF\xBF\xBD\"") << "invalid UTF-8 is replaced";
}

TEST(BridgeScripts, NamesAndOptionsAreWrittenIn) {
  // The quote in the key checks that the key is written as an escaped JavaScript string literal.
  const ScriptOptions options{.invoke_key = "a@b\"c"};
  const std::string transport = transport_script(options);
  EXPECT_NE(transport.find(R"(const invokeKey = "a@b\"c";)"), std::string::npos);
  // No "@KEY" placeholder may be left in the transport script after substitution.
  EXPECT_EQ(transport.find('@' + std::string("KEY")), std::string::npos);
  EXPECT_NE(transport.find(R"(headers.set("Morvane-Invoke-Key", invokeKey))"), std::string::npos);

  const std::string metadata = metadata_script("main", "we\"b");
  EXPECT_NE(metadata.find(R"(currentWebview: Object.freeze({ label: "we\"b" }))"),
            std::string::npos);

  const std::string plain = main_script(options);
  EXPECT_EQ(plain.find("Object.freeze(Object.prototype)"), std::string::npos);
  EXPECT_NE(plain.find("return protocol + '://localhost/' + encodeURIComponent(path);"),
            std::string::npos);
  ScriptOptions frozen = options;
  frozen.freeze_prototype = true;
  frozen.host_form = morvane::config::LocalHostForm::Subdomain;
  frozen.https_local_hosts = true;
  const std::string windows_form = main_script(frozen);
  EXPECT_NE(windows_form.find("Object.freeze(Object.prototype);"), std::string::npos);
  EXPECT_NE(windows_form.find("return 'https://' + protocol + '.localhost/' + "
                              "encodeURIComponent(path);"),
            std::string::npos);

  // In every generated script, the "@BRIDGE@" placeholder has been replaced by the quoted global
  // name.
  for (const auto& script : {marker_script(), transport, metadata, plain, path_script()}) {
    EXPECT_EQ(script.find("@BRIDGE@"), std::string::npos);
    EXPECT_NE(script.find(R"("__MORVANE_BRIDGE__")"), std::string::npos);
  }
}
