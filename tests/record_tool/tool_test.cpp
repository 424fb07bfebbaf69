/*
 * Drives the record tool in memory, with string streams in place of the standard ones, and checks
 * its status and printed text. The tests share no state: the helper fills a new registry for every
 * run.
 */
#include "record_tool/tool.hpp"

#include <gtest/gtest.h>

#include <sstream>

#include "record_tool/registry.hpp"

namespace tessild::record_tool {
namespace {

struct Outcome {
  int status;
  std::string out;
  std::string err;
};

Outcome tool(std::vector<std::string_view> args, const std::string& input) {
  record_tool::Registry registry;
  register_all(registry);
  std::istringstream in(input);
  std::ostringstream out, err;
  int status = run(registry, args, in, out, err);
  return {status, out.str(), err.str()};
}

TEST(RecordTool, JsonRoundTripsInBothPaths) {
  // A repeated key is kept in its place, 1.0 keeps its fraction, and the escaped é comes out as
  // the character itself while the tab stays escaped.
  const std::string text = "{ \"b\": 1, \"a\": [1.0, -2, \"\\u00e9\\t\"], \"b\": null }\n";
  const std::string written = "{\"b\":1,\"a\":[1.0,-2,\"\u00e9\\t\"],\"b\":null}\n";
  for (auto mode : {std::vector<std::string_view>{"json"},
                    std::vector<std::string_view>{"--buffered", "json"}}) {
    auto r = tool(mode, text);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, written);
    // What it writes reads back to itself.
    EXPECT_EQ(tool(mode, r.out).out, written);
  }
}

TEST(RecordTool, ErrorsPrintWithPositions) {
  auto r = tool({"json"}, "{\"a\": [1,\n  2,]}");
  EXPECT_EQ(r.status, 1);
  // Columns count from 1 on their own line: in "  2,]}" the bracket after the comma is the fifth
  // character.
  EXPECT_EQ(r.out, "error: trailing comma at line 2 column 5\n");
  EXPECT_EQ(tool({"json"}, "[1] [2]").out, "error: trailing characters at line 1 column 5\n");
}

TEST(RecordTool, ListsAndRefusesUnknownTypes) {
  auto list = tool({"--list"}, "");
  EXPECT_EQ(list.status, 0);
  EXPECT_NE(list.out.find("json\n"), std::string::npos);
  EXPECT_EQ(tool({"NoSuchType"}, "{}").status, 2);
  // No arguments at all is a usage error, with the same status as an unknown name.
  EXPECT_EQ(tool({}, "{}").status, 2);
}

// The event-stream filter is only ever written; its derived reader lets the
// tool drive it, and an absent "ids" stays absent.
TEST(RecordTool, ReadsTheStreamFilter) {
  EXPECT_EQ(tool({"StreamFilter"}, R"({"events":["agent_trigger.new"],"ids":["A"]})").out,
            "{\"events\":[\"agent_trigger.new\"],\"ids\":[\"A\"]}\n");
  EXPECT_EQ(tool({"StreamFilter"}, R"({"events":[]})").out, "{\"events\":[]}\n");
  // Here the required "events" is absent, which is a read error and not a usage error.
  EXPECT_EQ(tool({"StreamFilter"}, R"({"ids":[]})").status, 1);
}

}  // namespace
}  // namespace tessild::record_tool
