/*
 * Pins the JSON text that service_event_json gives for each event, the message that fatal_message
 * takes from a rendered error report, and how event lines from a separate program arrive on its
 * standard output. The in-process tests compare whole strings where member order and escaping
 * count, and parse the line where one value matters. The last two tests start CLI_EVENT_WRITER
 * through test::run and judge it by its exit code, output and error text.
 */
#include "cli/service_event.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "base/report.hpp"
#include "cli/support.hpp"

namespace tessild::cli {
namespace {

// Parsed from upper case on purpose: the expected lines hold the id in lower case, so they also
// check how it is written back.
json::Uuid harness_uuid() {
  return *json::Uuid::parse("3F2504E0-4F89-11D3-9A0C-0305E82C3301");
}

// The whole second is fixed, so a test varies nothing but the fraction.
json::Timestamp at(std::uint32_t nanos) {
  return json::Timestamp::from_unix(1794268800, nanos);  // 2026-11-10T00:00:00Z
}

TEST(ServiceEvent, EachAlternativeInMemberOrder) {
  const std::vector<std::pair<ServiceEvent, std::string>> cases = {
      {events::Config{"cfg/tessild.toml", AgentIdentity{"claude-code", "Claude Code"}, "/work",
                      true, "https://app.example/"},
       R"({"event":"config","path":"cfg/tessild.toml","agent_id":"claude-code",)"
       R"("agent_name":"Claude Code","workspace":"/work","paired":true,)"
       R"("web_url":"https://app.example/"})"},
      // A custom command: both agent members present, as null.
      {events::Config{"/c.toml", std::nullopt, "/w", false, "https://w"},
       R"({"event":"config","path":"/c.toml","agent_id":null,"agent_name":null,)"
       R"("workspace":"/w","paired":false,"web_url":"https://w"})"},
      {events::InstallingAdapter{"@zed-industries/claude-code-acp@0.5.1"},
       R"({"event":"installing_adapter","package":"@zed-industries/claude-code-acp@0.5.1"})"},
      {events::AdapterInstalled{"pkg@1"}, R"({"event":"adapter_installed","package":"pkg@1"})"},
      {events::Pairing{"ABCD-1234", "https://w/settings/harness?pair=ABCD-1234", at(0)},
       R"({"event":"pairing","code":"ABCD-1234","url":"https://w/settings/harness?pair=ABCD-1234",)"
       R"("expires_at":"2026-11-10T00:00:00Z"})"},
      {events::Paired{harness_uuid()},
       R"({"event":"paired","harness_id":"3f2504e0-4f89-11d3-9a0c-0305e82c3301"})"},
      {events::Running{harness_uuid()},
       R"({"event":"running","harness_id":"3f2504e0-4f89-11d3-9a0c-0305e82c3301"})"},
      {events::Fatal{"boom"}, R"({"event":"fatal","message":"boom"})"},
  };
  // Compared as text, since parsed objects would be equal whatever the order of their members.
  for (const auto& [event, expected] : cases) EXPECT_EQ(service_event_json(event), expected);
}

TEST(ServiceEvent, ExpiryFractionUsesTheFewestDigitGroups) {
  // The fraction has 0, 3, 6 or 9 digits: 250'000'000 ns fits in three (.250), 1'000 ns needs six
  // (.000001) and 1 ns needs nine.
  const std::vector<std::pair<std::uint32_t, std::string>> cases = {
      {0, "2026-11-10T00:00:00Z"},
      {250'000'000, "2026-11-10T00:00:00.250Z"},
      {1'000, "2026-11-10T00:00:00.000001Z"},
      {1, "2026-11-10T00:00:00.000000001Z"},
      {123'456'789, "2026-11-10T00:00:00.123456789Z"},
  };
  for (const auto& [nanos, text] : cases) {
    auto line = service_event_json(events::Pairing{"c", "u", at(nanos)});
    EXPECT_EQ(nlohmann::json::parse(line)["expires_at"], text);
  }
}

TEST(ServiceEvent, EscapesOnlyWhatJsonRequires) {
  auto line = service_event_json(
      events::Config{"/h\u00e9/\"q\"\\", std::nullopt, "/w\n\t\x01\x7f", false, "\u2603"});
  EXPECT_EQ(line,
            "{\"event\":\"config\",\"path\":\"/h\u00e9/\\\"q\\\"\\\\\",\"agent_id\":null,"
            "\"agent_name\":null,\"workspace\":\"/w\\n\\t\\u0001\x7f\",\"paired\":false,"
            "\"web_url\":\"\u2603\"}");
  // The reader splits events at line feeds, so a raw one inside a value would cut the event in
  // two.
  EXPECT_EQ(line.find('\n'), std::string::npos);
}

TEST(ServiceEvent, PathsThatAreNotUtf8GetReplacementCharacters) {
  // The literal is split after \xff because a hex escape takes every hex digit that follows, and
  // the b of b.toml is one.
  auto line = service_event_json(events::Config{std::string("/tmp/a\xff"
                                                            "b.toml"),
                                                std::nullopt, std::string("/w\xc3"), false, ""});
  auto parsed = nlohmann::json::parse(line);  // throws on invalid UTF-8
  // The stray byte 0xFF and the lead byte 0xC3 with nothing after it each become one U+FFFD; the
  // text around them stays.
  EXPECT_EQ(parsed["path"], "/tmp/a\uFFFDb.toml");
  EXPECT_EQ(parsed["workspace"], "/w\uFFFD");

  // A fatal message quoting such a path stays readable JSON too.
  auto fatal =
      service_event_json(events::Fatal{fatal_message("\u25CF failed to read config at /tmp/a\xff"
                                                     "b.toml\n")});
  EXPECT_EQ(nlohmann::json::parse(fatal)["message"], "failed to read config at /tmp/a\uFFFDb.toml");
}

TEST(FatalMessage, TakesTheTopMessageOfARenderedReport) {
  // A bullet with no text after it is passed over, so the second case reaches "word". Blanks
  // around the message are trimmed, wide and no-break spaces included. Text without a bulleted
  // message comes back unchanged, even when it is empty or blank.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"\u25CF could not pair\n\u2570 at src/service.cpp:12\n", "could not pair"},
      {"\n\u25CF\n\u2570 x\n  \u25CF word", "word"},
      {"\u2570 only an attachment", "\u2570 only an attachment"},
      {"", ""},
      {"\n  \n", "\n  \n"},
      {"\u25CF\u25CF  two bullets\r\n\u2570 y\r\n", "two bullets"},
      {"\u3000\u00a0\u25CF wide space\u2003\r\n", "wide space"},
      {"plain sentence", "plain sentence"},
      {"\u25CF top\n\u25CF second\n", "top"},
  };
  for (const auto& [text, message] : cases) EXPECT_EQ(fatal_message(text), message) << text;
}

TEST(FatalMessage, ReadsTheReportRendering) {
  // The context added last is the top message, so the cause "connection refused" must not be what
  // is returned.
  tessild::Report report("connection refused");
  report.context("could not reach the service to start pairing");
  EXPECT_EQ(fatal_message(report.render_plain()), "could not reach the service to start pairing");
}

// Lines from many threads reach the reader whole and in each thread's order.
TEST(ServiceEventProcess, ConcurrentLinesStayWhole) {
  auto done = test::run(CLI_EVENT_WRITER, {"4", "60"});
  ASSERT_EQ(done.code, 0) << done.err;
  std::istringstream lines(done.out);
  std::map<int, int> next;
  int count = 0;
  for (std::string line; std::getline(lines, line); ++count) {
    auto event = nlohmann::json::parse(line);
    ASSERT_EQ(event["event"], "fatal");
    std::string message = event["message"];
    // stoi stops at the colon: a message that starts with 3:17 gives thread 3 and number 17.
    int thread = std::stoi(message);
    int n = std::stoi(message.substr(message.find(':') + 1));
    // A new key starts at 0, so a lost, repeated or swapped line of a thread breaks the equality.
    EXPECT_EQ(n, next[thread]++);
  }
  // 4 threads with 60 lines each.
  EXPECT_EQ(count, 240);
}

TEST(ServiceEventProcess, ClosedReaderIsNotFatal) {
  auto done = test::run(CLI_EVENT_WRITER, {"2", "20"}, {.stdout_closed = true});
  EXPECT_EQ(done.code, 0);
  // The text on standard error shows that the writer ran to its end although its output had no
  // reader.
  EXPECT_EQ(done.err, "done\n");
}

}  // namespace
}  // namespace tessild::cli
