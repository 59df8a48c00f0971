/*
 * Tests the window placement file: JSON text parsed into records keyed by window label, records
 * serialized back to exact bytes, and the file written and read on disk. Most inputs start from
 * one valid ten-key record and either append text or replace one key-and-value substring, so each
 * case differs from a good file in one place. Parsing is all or nothing: any fault anywhere
 * rejects the whole text, and each case checks a fragment of the message. Writing must reproduce
 * the example exactly and round-trip every field, and the on-disk tests check that only the target
 * file remains in its directory.
 */
#include "window_state/placement_file.h"

#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "record_printer.h"

namespace morvane::window_state {
namespace {

// The example file, byte for byte: two-space indentation, no newline after the last brace.
constexpr std::string_view kExample = R"({
  "main": {
    "width": 1440,
    "height": 900,
    "x": 240,
    "y": 120,
    "prev_x": 240,
    "prev_y": 120,
    "maximized": false,
    "visible": true,
    "decorated": true,
    "fullscreen": false
  }
})";

// Field order matches kExample: width, height, x, y, prev_x, prev_y, maximized, visible,
// decorated, fullscreen.
const PlacementRecord kExampleRecord{1440, 900, 240, 120, 240, 120, false, true, true, false};

// A "main" record with `fields` spliced in after the ten standard keys (or replacing them).
std::string main_record(std::string fields) {
  return R"({"main": {)" + fields + "}}";
}
constexpr std::string_view kTenKeys =
    R"("width": 1, "height": 2, "x": 3, "y": 4, "prev_x": 5, "prev_y": 6,
       "maximized": true, "visible": false, "decorated": false, "fullscreen": true)";
// Every number differs from the example and every boolean is inverted, so a field read into the
// wrong slot shows up.
const PlacementRecord kTenKeysRecord{1, 2, 3, 4, 5, 6, true, false, false, true};

// `extra` must begin with a comma for the text to stay valid JSON.
std::string with_ten_keys(std::string_view extra = {}) {
  return main_record(std::string(kTenKeys) + std::string(extra));
}
std::string replacing(std::string_view key_and_value, std::string_view replacement) {
  std::string fields(kTenKeys);
  // `key_and_value` must appear verbatim in kTenKeys, spacing included: find would return npos and
  // replace would then throw std::out_of_range.
  fields.replace(fields.find(key_and_value), key_and_value.size(), replacement);
  return main_record(fields);
}

struct ValidCase {
  const char* name;
  std::string text;
  Placements expected;
};

TEST(PlacementFileReader, AcceptsWellFormedFiles) {
  // Placements compares by label, so "several windows" matches whatever order the labels appear in
  // the text.
  const ValidCase cases[] = {
      {"example", std::string(kExample), {{"main", kExampleRecord}}},
      {"empty object", "{}", {}},
      {"surrounding white space", " \n\t{}\r\n ", {}},
      {"unknown keys are ignored",
       with_ten_keys(R"(, "opacity": 0.5, "extra": {"a": [1]})"),
       {{"main", kTenKeysRecord}}},
      {"negative positions",
       replacing(R"("x": 3, "y": 4)", R"("x": -1920, "y": -2147483648)"),
       {{"main", {1, 2, -1920, INT32_MIN, 5, 6, true, false, false, true}}}},
      {"extremes of the ranges",
       replacing(R"("width": 1, "height": 2)", R"("width": 4294967295, "height": 0)"),
       {{"main", {UINT32_MAX, 0, 3, 4, 5, 6, true, false, false, true}}}},
      {"several windows",
       R"({"b": {)" + std::string(kTenKeys) + R"(}, "a": {)" + std::string(kTenKeys) + "}}",
       {{"a", kTenKeysRecord}, {"b", kTenKeysRecord}}},
  };
  for (const auto& c : cases) {
    auto parsed = parse_placements(c.text);
    ASSERT_TRUE(parsed) << c.name << ": " << parsed.error().message;
    EXPECT_EQ(*parsed, c.expected) << c.name;
  }
}

// The faults cover bad syntax, wrong shapes, missing or repeated keys at any depth (even inside
// ignored values) and numbers that do not fit. 1440.0 and 1e3 are rejected although their values
// are whole, and a number beyond 64 bits reads as "not an integer" rather than "out of range".
TEST(PlacementFileReader, RejectsTheWholeFileForAnyFault) {
  struct Case {
    const char* name;
    std::string text;
    const char* error;  // a part of the expected message
  };
  const Case cases[] = {
      {"empty file", "", "parse error"},
      {"white space only", "  \n", "parse error"},
      {"not JSON", "width=1440", "parse error"},
      {"truncated (a torn write)", std::string(kExample.substr(0, kExample.size() / 2)),
       "parse error"},
      {"trailing data", std::string(kExample) + " x", "parse error"},
      {"a second value", "{} {}", "parse error"},
      {"comment", "// placements\n{}", "parse error"},
      {"invalid UTF-8 in a label", "{\"\xff\": {" + std::string(kTenKeys) + "}}", "parse error"},
      {"top level is an array", "[]", "not a JSON object"},
      {"top level is null", "null", "not a JSON object"},
      {"record is not an object", R"({"main": [1440, 900]})", R"("main" is not an object)"},
      {"record is null", R"({"main": null})", R"("main" is not an object)"},
      {"missing fullscreen", replacing(R"(, "fullscreen": true)", ""),
       R"("fullscreen" is missing)"},
      {"missing width", replacing(R"("width": 1, )", ""), R"("width" is missing)"},
      {"repeated key in a record", with_ten_keys(R"(, "x": 3)"), "repeated"},
      {"repeated unknown key", with_ten_keys(R"(, "extra": 1, "extra": 2)"), "repeated"},
      {"repeated key deep in an unknown value",
       with_ten_keys(R"(, "extra": [{"a": 1, "b": {"c": 1, "c": 1}}])"), "repeated"},
      {"repeated label",
       R"({"main": {)" + std::string(kTenKeys) + R"(}, "main": {)" + std::string(kTenKeys) + "}}",
       "repeated"},
      {"width negative", replacing(R"("width": 1)", R"("width": -1)"),
       R"("width" is out of range)"},
      {"width above u32", replacing(R"("width": 1)", R"("width": 4294967296)"),
       R"("width" is out of range)"},
      {"x above i32", replacing(R"("x": 3)", R"("x": 2147483648)"), R"("x" is out of range)"},
      {"y below i32", replacing(R"("y": 4)", R"("y": -2147483649)"), R"("y" is out of range)"},
      {"number beyond 64 bits", replacing(R"("x": 3)", R"("x": 99999999999999999999)"),
       R"("x" is not an integer)"},
      {"fractional size", replacing(R"("width": 1)", R"("width": 1440.5)"),
       R"("width" is not an integer)"},
      {"size written as a float", replacing(R"("width": 1)", R"("width": 1440.0)"),
       R"("width" is not an integer)"},
      {"exponent", replacing(R"("width": 1)", R"("width": 1e3)"), R"("width" is not an integer)"},
      {"size as a string", replacing(R"("width": 1)", R"("width": "1440")"),
       R"("width" is not an integer)"},
      {"boolean as a number", replacing(R"("maximized": true)", R"("maximized": 1)"),
       R"("maximized" is not a boolean)"},
      {"boolean as null", replacing(R"("visible": false)", R"("visible": null)"),
       R"("visible" is not a boolean)"},
  };
  for (const auto& c : cases) {
    auto parsed = parse_placements(c.text);
    ASSERT_FALSE(parsed) << c.name;
    // Messages are matched by substring, so wording around the fragment may change freely.
    EXPECT_NE(parsed.error().message.find(c.error), std::string::npos)
        << c.name << ": " << parsed.error().message;
  }
}

TEST(PlacementFileWriter, WritesTheExampleByteForByte) {
  auto text = serialize_placements({{"main", kExampleRecord}});
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, kExample);
  // An empty set of records serializes to "{}" with no white space.
  EXPECT_EQ(serialize_placements({}).value(), "{}");
}

TEST(PlacementFileWriter, RoundTripsEveryField) {
  // The extremes of each range, plus a label holding quotes and a two-byte UTF-8 character that
  // must survive escaping.
  const Placements placements{
      {"main", {UINT32_MAX, 0, INT32_MIN, INT32_MAX, -1, 7, true, false, false, true}},
      {"second \"quoted\" \xc3\xa9", kDefaultRecord},
  };
  auto text = serialize_placements(placements);
  ASSERT_TRUE(text);
  auto parsed = parse_placements(*text);
  ASSERT_TRUE(parsed) << parsed.error().message;
  EXPECT_EQ(*parsed, placements);
}

TEST(PlacementFileWriter, RefusesALabelThatIsNotUtf8) {
  // The writer reports an error instead of writing a label that is not valid UTF-8.
  EXPECT_FALSE(serialize_placements({{"\xff", kDefaultRecord}}));
}

class PlacementFileOnDisk : public ::testing::Test {
 protected:
  void SetUp() override {
    // The directory is named by process id and test name, so parallel runs and separate tests
    // never share it; it is emptied before and removed after each test.
    dir_ = std::filesystem::path(::testing::TempDir()) /
           ("placement-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::filesystem::path dir_;
};

TEST_F(PlacementFileOnDisk, ReadsWhatItWrote) {
  const auto file = dir_ / ".window-state.json";
  ASSERT_TRUE(write_placement_file(file, {{"main", kExampleRecord}}));
  std::ifstream in(file, std::ios::binary);
  const std::string on_disk((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(on_disk, kExample);
  EXPECT_EQ(read_placement_file(file).value(), (Placements{{"main", kExampleRecord}}));
  // Exactly one entry: the written file itself.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_), {}), 1)
      << "no temporary file is left behind";
}

TEST_F(PlacementFileOnDisk, ReadsFilesLargerThanOneBuffer) {
  Placements many;
  for (int i = 0; i < 200; ++i) many["window-" + std::to_string(i)] = kExampleRecord;
  ASSERT_TRUE(write_placement_file(dir_ / "f.json", many));
  // The file must exceed three times 8192 bytes, so reading it takes more than one such read.
  ASSERT_GT(std::filesystem::file_size(dir_ / "f.json"), 8192u * 3);
  EXPECT_EQ(read_placement_file(dir_ / "f.json").value(), many);
}

TEST_F(PlacementFileOnDisk, MissingOrUnreadablePathsAreErrors) {
  EXPECT_FALSE(read_placement_file(dir_ / "absent.json"));
  // A directory is not a readable file.
  EXPECT_FALSE(read_placement_file(dir_));  // a directory
  // Writing into a directory that does not exist fails rather than creating it.
  EXPECT_FALSE(write_placement_file(dir_ / "no-such-dir" / "f.json", {}));
}

}  // namespace
}  // namespace morvane::window_state
