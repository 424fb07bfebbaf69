/*
 * Feeds lines to a PromptTracker and checks which prompt ids it still holds. A session/prompt
 * request on stdin adds its id, an answer with that id on stdout takes it out, and clear() empties
 * the table. The tests go from the reading of single lines, through the bounds on count and bytes
 * with the warnings they log, to calls from several threads. Ids are compared as compact JSON
 * text, so a string id keeps its quotes.
 */
#include "daemon/prompt_tracker.hpp"

#include <algorithm>
#include <bit>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/log.hpp"
#include "base/log_targets.hpp"
#include "support/log_capture.hpp"

namespace tessild::daemon {
namespace {

using agent::LineDirection;
constexpr auto kIn = LineDirection::Stdin;
constexpr auto kOut = LineDirection::Stdout;
constexpr auto kErr = LineDirection::Stderr;

struct Step {
  LineDirection direction;
  std::string line;
};

// Steps are observed in order by a fresh tracker, and expected is what ids() gives after the last
// one.
struct TrackerCase {
  const char* name;
  std::vector<Step> steps;
  std::vector<std::string> expected;
};

// The id here is the number 3; cases answer it with 3 and with "3" to show that the two differ.
const std::string PROMPT3 =
    R"({"jsonrpc":"2.0","id":3,"method":"session/prompt","params":{"sessionId":"s","prompt":[]}})";

// A line counts only if it is one whole JSON object, without a repeated member, whose own method
// is session/prompt and whose id is present and not null. Several cases carry the text
// session/prompt elsewhere, which a plain text search would take for a prompt. On the way back, a
// line with a method is a request by the agent and leaves the entry alone, even with the same id.
TEST(PromptTracker, TracksPromptsUntilAnswered) {
  const std::vector<TrackerCase> cases = {
      {"number id answered by the number", {{kIn, PROMPT3}, {kOut, R"({"id":3,"result":{}})"}}, {}},
      {"number id answered by a string",
       {{kIn, PROMPT3}, {kOut, R"({"id":"3","result":{}})"}},
       {"3"}},
      {"string id, escaped, answered by the plain string",
       {{kIn, R"({"id":"\u0033","method":"session/prompt"})"}, {kOut, R"({"id":"3","error":{}})"}},
       {}},
      {"string and number ids are two entries",
       {{kIn, R"({"id":"3","method":"session/prompt"})"}, {kIn, PROMPT3}},
       {"\"3\"", "3"}},
      {"object id in compact form",
       {{kIn, R"( { "id" : { "a" : [1, 2] } , "method" : "session/prompt" } )"}},
       {R"({"a":[1,2]})"}},
      {"null id", {{kIn, R"({"id":null,"method":"session/prompt"})"}}, {}},
      {"no id", {{kIn, R"({"method":"session/prompt","params":{}})"}}, {}},
      {"null method", {{kIn, R"({"id":1,"method":null,"params":"session/prompt"})"}}, {}},
      {"the method only in another method's params",
       {{kIn, R"({"id":4,"method":"session/new","params":{"x":"session/prompt"}})"}},
       {}},
      {"a request from the agent with a tracked id",
       {{kIn, PROMPT3}, {kOut, R"({"id":3,"method":"session/request_permission","params":{}})"}},
       {"3"}},
      {"text after the object", {{kIn, PROMPT3 + " x"}}, {}},
      {"a second object after it", {{kIn, PROMPT3 + "{}"}}, {}},
      {"blanks around the object", {{kIn, "  \t" + PROMPT3 + " \r\n"}}, {"3"}},
      {"id twice", {{kIn, R"({"id":1,"id":2,"method":"session/prompt"})"}}, {}},
      {"method twice",
       {{kIn, R"({"id":1,"method":"session/prompt","method":"session/prompt"})"}},
       {}},
      {"another member twice", {{kIn, R"({"id":1,"method":"session/prompt","x":1,"x":2})"}}, {}},
      {"method 5", {{kIn, R"({"id":1,"method":5,"params":"session/prompt"})"}}, {}},
      {"not an object", {{kIn, R"(["session/prompt"])"}}, {}},
      {"broken JSON", {{kIn, R"({"id":1,"method":"session/prompt")"}}, {}},
      {"an answer with a duplicate member is ignored",
       {{kIn, PROMPT3}, {kOut, R"({"id":3,"result":1,"result":2})"}},
       {"3"}},
      {"stderr never counts",
       {{kErr, PROMPT3}, {kIn, PROMPT3}, {kErr, R"({"id":3,"result":{}})"}},
       {"3"}},
      {"the same id twice is one entry", {{kIn, PROMPT3}, {kIn, PROMPT3}}, {"3"}},
      {"two in flight, answered one at a time",
       {{kIn, R"({"id":1,"method":"session/prompt"})"},
        {kIn, R"({"id":2,"method":"session/prompt"})"},
        {kOut, R"({"id":1,"result":{}})"},
        {kOut, R"({"id":2,"result":{}})"}},
       {}},
      {"answers to unknown ids change nothing",
       {{kIn, PROMPT3}, {kOut, R"({"id":9,"result":{}})"}},
       {"3"}},
  };
  for (const auto& c : cases) {
    PromptTracker tracker;
    for (const auto& step : c.steps) tracker.observe_line(step.line, step.direction);
    EXPECT_EQ(tracker.ids(), c.expected) << c.name;
  }
}

// The answer to the cleared id 3 must neither fail nor bring it back; the prompt with id 5 then
// shows that the tracker still takes new entries after a clear.
TEST(PromptTracker, LateAnswerAfterClearFindsNothing) {
  PromptTracker tracker;
  tracker.observe_line(PROMPT3, kIn);
  tracker.clear();
  EXPECT_TRUE(tracker.ids().empty());
  tracker.observe_line(R"({"id":3,"result":{}})", kOut);
  EXPECT_TRUE(tracker.ids().empty());
  tracker.observe_line(R"({"id":5,"method":"session/prompt"})", kIn);
  EXPECT_EQ(tracker.ids(), std::vector<std::string>{"5"});
}

// Prompts never answered stay within the bound, the oldest going first;
// an id over its size limit, a 1 MiB string among them, is not kept. Each
// refusal and drop is said.
TEST(PromptTracker, UnansweredPromptsAreBounded) {
  // The id goes in as raw JSON, so a string id has to bring its own quotes.
  auto prompt = [](const std::string& id_json) {
    return R"({"jsonrpc":"2.0","id":)" + id_json +
           R"(,"method":"session/prompt","params":{"sessionId":"s","prompt":[]}})";
  };
  // A string id whose compact text, quotes and all, is `bytes` long; the
  // first characters make each one its own.
  auto string_id = [](std::size_t i, std::size_t bytes) {
    // For i = 12 and bytes = 8 this gives "12xxxx": two quotes, two digits and four x. bytes must
    // be at least the digits plus two, or the unsigned subtraction wraps.
    std::string digits = std::to_string(i);
    return "\"" + digits + std::string(bytes - 2 - digits.size(), 'x') + "\"";
  };
  struct Case {
    const char* name;
    std::size_t prompts;
    std::size_t id_bytes;  // 0 for number ids 1, 2, ...
    std::size_t kept;
    // Prompts whose id is over the entry limit and never got into the table.
    std::size_t refused;
    // Entries that were in the table and had to make room for newer ones.
    std::size_t dropped;
  };
  constexpr std::size_t kEntry = kPromptsInFlightBound.entry_bytes;
  constexpr std::size_t kCount = kPromptsInFlightBound.entries;
  // How many ids of the largest allowed size fit in the byte bound. The assertion below makes sure
  // that bytes run out before the count does; otherwise the last two cases would test the count
  // again.
  constexpr std::size_t kFit = kPromptsInFlightBound.bytes / kEntry;
  static_assert(kFit < kCount);
  const Case cases[] = {
      {"as many as the count", kCount, 0, kCount, 0, 0},
      {"one past the count", kCount + 1, 0, kCount, 0, 1},
      {"a thousand past the count", kCount + 1000, 0, kCount, 0, 1000},
      {"an id at its limit", 1, kEntry, 1, 0, 0},
      {"an id a byte past it", 1, kEntry + 1, 0, 1, 0},
      {"1 MiB string ids", 3, std::size_t{1} << 20, 0, 3, 0},
      {"as many bytes as fit", kFit, kEntry, kFit, 0, 0},
      {"past the bytes", kFit + 1, kEntry, kFit, 0, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new capture and a new tracker for each case, so that the warnings counted belong to this
    // case alone.
    test_support::ScopedCapture capture;
    PromptTracker tracker;
    for (std::size_t i = 1; i <= c.prompts; ++i)
      tracker.observe_line(prompt(c.id_bytes ? string_id(i, c.id_bytes) : std::to_string(i)), kIn);
    const auto ids = tracker.ids();
    EXPECT_EQ(ids.size(), c.kept);
    auto warned = [&](std::string_view message) {
      return capture.find(log::Level::Warn, kHarnessLogTarget, message).size();
    };
    // Said at each doubling of the count.
    EXPECT_EQ(warned(kTableRefusedMessage), std::bit_width(c.refused));
    // bit_width gives the number of doublings reached: 1000 drops are said 10 times, at 1, 2, 4
    // and so on up to 512; 3 refusals twice; none not at all.
    EXPECT_EQ(warned(kTableDroppedMessage), std::bit_width(c.dropped));
    // With nothing kept there is no newest entry to look for, and kept - 1 below would wrap.
    if (c.kept == 0) continue;
    // The newest is kept; the first only while none was dropped. An
    // answer still takes its prompt out.
    const std::string last =
        c.id_bytes ? string_id(c.prompts, c.id_bytes) : std::to_string(c.prompts);
    // In a case with a single prompt, first and last are the same id.
    const std::string first = c.id_bytes ? string_id(1, c.id_bytes) : "1";
    EXPECT_TRUE(std::find(ids.begin(), ids.end(), last) != ids.end());
    EXPECT_EQ(std::find(ids.begin(), ids.end(), first) != ids.end(), c.dropped == 0);
    tracker.observe_line(R"({"jsonrpc":"2.0","id":)" + last + R"(,"result":{}})", kOut);
    // One answer takes out exactly one entry, also when the table is full.
    EXPECT_EQ(tracker.ids().size(), c.kept - 1);
  }
}

// One link carries the prompts of every session the gateway keeps busy: a
// thousand in flight at once, with UUIDs for ids, are all kept, and
// nothing is said.
TEST(PromptTracker, AThousandPromptsInFlightAreAllKept) {
  constexpr std::size_t kPrompts = 1000;
  test_support::ScopedCapture capture;
  PromptTracker tracker;
  // Pads the number with zeros to the 36 characters of a UUID; with the quotes an id is 38 bytes,
  // so a thousand come to 38,000.
  auto id = [](std::size_t i) {
    auto digits = std::to_string(i);
    return "\"" + std::string(36 - digits.size(), '0') + digits + "\"";
  };
  for (std::size_t i = 1; i <= kPrompts; ++i)
    tracker.observe_line(
        R"({"jsonrpc":"2.0","id":)" + id(i) +
            R"(,"method":"session/prompt","params":{"sessionId":"s","prompt":[]}})",
        kIn);
  EXPECT_EQ(tracker.ids().size(), kPrompts);
  for (std::size_t i = 1; i <= kPrompts; ++i)
    tracker.observe_line(R"({"jsonrpc":"2.0","id":)" + id(i) + R"(,"result":{}})", kOut);
  EXPECT_TRUE(tracker.ids().empty());
  // Stricter than counting warnings: a record at whatever level the capture holds fails the test.
  EXPECT_TRUE(capture.sink().records().empty());
}

// Adds, answers and clears race here. An answer may overtake its prompt, which then stays, so the
// number left over is not fixed. The test checks only what holds in every interleaving: what is
// left parses as a number below kN.
TEST(PromptTracker, BothDirectionsAndClearFromThreads) {
  PromptTracker tracker;
  constexpr int kN = 5000;
  std::atomic<bool> stop{false};
  std::thread in([&] {
    for (int i = 0; i < kN; ++i)
      tracker.observe_line(R"({"id":)" + std::to_string(i) + R"(,"method":"session/prompt"})", kIn);
  });
  std::thread out([&] {
    for (int i = 0; i < kN; ++i)
      tracker.observe_line(R"({"id":)" + std::to_string(i) + R"(,"result":{}})", kOut);
  });
  std::thread clearer([&] {
    while (!stop.load()) tracker.clear();
  });
  // The clearer runs until stop is set, so the other two are joined first to have it clearing all
  // through their work; joining it before setting stop would hang.
  in.join();
  out.join();
  stop = true;
  clearer.join();
  // Every id that is left is one of those sent; then a last clear empties it.
  for (const auto& id : tracker.ids()) EXPECT_LT(std::stoi(id), kN);
  tracker.clear();
  EXPECT_TRUE(tracker.ids().empty());
}

}  // namespace
}  // namespace tessild::daemon
