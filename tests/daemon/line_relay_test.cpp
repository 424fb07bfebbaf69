#include "daemon/line_relay.hpp"

#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "agent/process_spec.hpp"
#include "base/async/clock.hpp"
#include "base/log.hpp"
#include "base/log_targets.hpp"
#include "daemon/support.hpp"
#include "json/reader.hpp"
#include "support/log_capture.hpp"

namespace tessild::daemon {
namespace {

namespace asio = boost::asio;
namespace acp = agent::acp;
using agent::LineDirection;
using testing::FAKE_ACP_AGENT;
using testing::TempDir;

acp::Message message(std::string_view text) {
  auto m = acp::parse_message(text);
  EXPECT_TRUE(m) << text;
  return std::move(*m);
}

// What the gateway would get for each queued message.
std::vector<std::string> drain(async::Receiver<runtime::FromRuntimeMessage>& link) {
  std::vector<std::string> out;
  while (auto m = link.try_receive()) out.push_back(*runtime::write_from_runtime_message(*m));
  return out;
}

TEST(AnnotateOutgoingRequest, LeavesOtherMessagesAlone) {
  agent::SessionContextTracker sessions;
  sessions.sessions.put("s1", {});
  const char* untouched[] = {
      R"({"jsonrpc":"2.0","id":1,"result":{"sessionId":"s1"}})",
      R"({"jsonrpc":"2.0","method":"session/cancel","params":{"sessionId":"s1"}})",
      R"({"jsonrpc":"2.0","id":2,"method":"session/load","params":{"sessionId":"s1"}})",
      R"({"jsonrpc":"2.0","id":3,"method":"session/prompt","params":{"sessionId":"other","prompt":[]}})",
  };
  for (const char* text : untouched) {
    auto m = message(text);
    EXPECT_EQ(annotate_outgoing_request(sessions, m), m) << text;
  }
  EXPECT_EQ(sessions.sessions.size(), 1u);
}

// Params that are neither object nor array do not read back: the request
// goes on as it came, its params whole, whether or not it was annotated.
TEST(AnnotateOutgoingRequest, ARequestThatDoesNotReadBackKeepsItsParams) {
  const std::string text(300, 'p');
  const acp::Message cases[] = {
      acp::Request{1, "session/prompt", json::Value(text)},
      acp::Request{"n", "session/new", json::Value(text)},
      acp::Request{nullptr, "session/prompt", json::Value(7)},
  };
  for (const auto& original : cases) {
    agent::SessionContextTracker sessions;
    sessions.sessions.put("s1", {});
    acp::Message m = original;
    annotate_outgoing_request_in_place(sessions, m);
    EXPECT_EQ(m, original) << acp::write_message(original);
    EXPECT_EQ(annotate_outgoing_request(sessions, original), original);
  }
}

// The line the agent gets, for every shape of request and id: what came,
// written compactly, and the note only where it belongs.
TEST(AnnotateOutgoingRequest, TheLineForTheAgentKeepsEveryShapeAsItCame) {
  const std::string note =
      json::Value::object(
          {{"type", "text"},
           {"text", agent::build_runtime_note(agent::SessionContext{"/w", {}, false})}})
          .dump();
  struct Case {
    std::string in;
    std::string out;  // empty: `in` as it is
  };
  // Of a session the tracker does not know, but for the first case.
  const std::string prompt =
      R"("params":{"sessionId":"s2","prompt":[{"type":"text","text":"é\u0000\"x"}],"n":1.5,"m":-1,"b":18446744073709551615})";
  const Case cases[] = {
      {R"({"jsonrpc":"2.0","id":1,"method":"session/prompt","params":{"sessionId":"s1","prompt":[{"type":"text","text":"é"}],"n":1.5}})",
       R"({"jsonrpc":"2.0","id":1,"method":"session/prompt","params":{"sessionId":"s1","prompt":[)" +
           note + R"(,{"type":"text","text":"é"}],"n":1.5}})"},
      {R"({"jsonrpc":"2.0","id":1,"method":"session/prompt",)" + prompt + "}"},
      {R"({"jsonrpc":"2.0","id":-9223372036854775808,"method":"session/prompt",)" + prompt + "}"},
      {R"({"jsonrpc":"2.0","id":9223372036854775807,"method":"session/prompt",)" + prompt + "}"},
      {R"({"jsonrpc":"2.0","id":"","method":"session/prompt",)" + prompt + "}"},
      {R"({"jsonrpc":"2.0","id":"é\n\"","method":"session/prompt",)" + prompt + "}"},
      {R"({"jsonrpc":"2.0","id":null,"method":"session/prompt",)" + prompt + "}"},
      {R"({"jsonrpc":"2.0","id":0,"method":"session/prompt","params":["s1",[{"type":"text"}]]})"},
      {R"({"jsonrpc":"2.0","id":0,"method":"session/prompt","params":{"sessionId":"s1","prompt":"hi"}})"},
      {R"({"jsonrpc":"2.0","id":0,"method":"session/prompt","params":{"prompt":[]}})"},
      {R"({"jsonrpc":"2.0","id":2,"method":"session/prompt","params":null})"},
      {R"({"jsonrpc":"2.0","id":2,"method":"session/prompt"})",
       R"({"jsonrpc":"2.0","id":2,"method":"session/prompt","params":null})"},
      {R"({"jsonrpc":"2.0","id":3,"method":"session/new","params":{"cwd":"/w","mcpServers":[]}})"},
      {R"({"jsonrpc":"2.0","id":"3","method":"session/new","params":[]})"},
      {R"({"jsonrpc":"2.0","id":null,"method":"session/new","params":{}})"},
      {R"({"jsonrpc":"2.0","id":4,"method":"session/new"})",
       R"({"jsonrpc":"2.0","id":4,"method":"session/new","params":null})"},
      {R"({"jsonrpc":"2.0","method":"session/prompt",)" + prompt + "}"},
      {R"({"jsonrpc":"2.0","id":5,"method":"session/load","params":{"sessionId":"s1"}})"},
      {R"({"jsonrpc":"2.0","id":6,"result":{"sessionId":"s1","v":[1,2.0,"x"]}})"},
      {R"({"jsonrpc":"2.0","id":7,"error":{"code":-32000,"message":"m","data":null}})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    agent::SessionContextTracker sessions;
    sessions.sessions.put("s1", agent::SessionContext{"/w", {}, false});
    auto m = message(c.in);
    annotate_outgoing_request_in_place(sessions, m);
    EXPECT_EQ(encode_acp_line(m), c.out.empty() ? c.in : c.out);
  }
}

TEST(EncodeAcpLine, WritesTheMessageCompactlyOrRefusesBadText) {
  EXPECT_EQ(encode_acp_line(message(R"({ "id" : 1 , "jsonrpc":"2.0", "method":"m"})")),
            R"({"jsonrpc":"2.0","id":1,"method":"m","params":null})");
  test_support::ScopedCapture capture;
  acp::Notification bad{"m", json::Value::object({{"t", std::string("\xff")}})};
  EXPECT_EQ(encode_acp_line(bad), std::nullopt);
  auto warns = capture.find(log::Level::Warn, kHarnessLogTarget, "could not encode an ACP message");
  ASSERT_EQ(warns.size(), 1u);
  EXPECT_TRUE(warns[0].field("error"));
}

// The kept-buffer form writes what the other gives over what the buffer
// held before, and refuses the same text with the same warning.
TEST(EncodeAcpLine, IntoAKeptBufferWritesOverItAndRefusesAlike) {
  test_support::ScopedCapture capture;
  acp::Notification bad{"m", json::Value::object({{"t", std::string("\xff")}})};
  const acp::Message messages[] = {
      message(R"({"jsonrpc":"2.0","id":1,"method":"m","params":{"a":[1,"b"]}})"),
      message(R"({"jsonrpc":"2.0","method":"n"})"),
      bad,
      message(R"({"jsonrpc":"2.0","id":"x","result":null})"),
  };
  std::string line = "left over from before";
  for (const auto& m : messages) {
    auto expected = encode_acp_line(m);
    EXPECT_EQ(encode_acp_line(m, line), expected.has_value());
    EXPECT_EQ(line, expected.value_or(""));
  }
  EXPECT_EQ(
      capture.find(log::Level::Warn, kHarnessLogTarget, "could not encode an ACP message").size(),
      2u);
}

TEST(RelayAgentLine, QueuesMessagesRewrittenAndDropsTheRest) {
  struct Case {
    const char* line;
    std::optional<std::string> sent;  // nothing: dropped with a WARN
  };
  const Case cases[] = {
      {R"({"jsonrpc":"2.0","method":"session/update","extra":1})",
       R"({"type":"acp","jsonrpc":"2.0","method":"session/update","params":null})"},
      {R"({"jsonrpc":"2.0","id":7,"method":"session/request_permission","params":{"a":1}})",
       R"({"type":"acp","jsonrpc":"2.0","id":7,"method":"session/request_permission","params":{"a":1}})"},
      {R"({"error":{"code":1,"message":"x"},"id":"q","jsonrpc":"2.0"})",
       R"({"type":"acp","jsonrpc":"2.0","id":"q","error":{"code":1,"message":"x"}})"},
      {"hello", std::nullopt},
      {R"({"jsonrpc":"2.0","id":1,"result":1,"error":{"code":1,"message":"x"}})", std::nullopt},
      {R"({"jsonrpc":"2.0","method":"m"} x)", std::nullopt},
  };
  for (const auto& c : cases) {
    test_support::ScopedCapture capture;
    auto [out, link] = async::make_queue<runtime::FromRuntimeMessage>();
    agent::SessionContextTracker sessions;
    EXPECT_FALSE(relay_agent_line(c.line, out, sessions)) << c.line;
    auto warns = capture.find(log::Level::Warn, kHarnessLogTarget,
                              "dropping an agent line that is not a JSON-RPC message");
    if (c.sent) {
      EXPECT_EQ(drain(link), std::vector<std::string>{*c.sent}) << c.line;
      EXPECT_TRUE(warns.empty()) << c.line;
    } else {
      EXPECT_TRUE(drain(link).empty()) << c.line;
      ASSERT_EQ(warns.size(), 1u) << c.line;
      EXPECT_NE(warns[0].field("error")->find("line 1 column"), std::string::npos)
          << *warns[0].field("error");
    }
  }
}

TEST(RelayAgentLine, ReportsAClosedLink) {
  auto [out, link] = async::make_queue<runtime::FromRuntimeMessage>();
  link.close();
  agent::SessionContextTracker sessions;
  EXPECT_TRUE(relay_agent_line(R"({"jsonrpc":"2.0","method":"m"})", out, sessions));
  EXPECT_FALSE(relay_agent_line("hello", out, sessions));
}

TEST(RedactAcpLine, HidesServerHeaderAndEnvValues) {
  const std::string line =
      R"({"jsonrpc":"2.0","id":1,"method":"session/new","params":{"cwd":"/w","mcpServers":[)"
      R"({"name":"a","command":"x","args":[],"env":[{"name":"GITHUB_TOKEN","value":"ghp_test1"}]},)"
      R"({"type":"http","name":"b","url":"u","headers":[{"name":"Authorization","value":"Bearer s3cret"}]}]}})";
  EXPECT_EQ(
      redact_acp_line(line),
      R"({"jsonrpc":"2.0","id":1,"method":"session/new","params":{"cwd":"/w","mcpServers":[)"
      R"({"name":"a","command":"x","args":[],"env":[{"name":"GITHUB_TOKEN","value":"<redacted>"}]},)"
      R"({"type":"http","name":"b","url":"u","headers":[{"name":"Authorization","value":"<redacted>"}]}]}})");
  const std::string plain = R"({ "id":1, "method":"x" })";
  EXPECT_EQ(redact_acp_line(plain), plain);
}

// A real agent behind the relay, as a bridge run drives it.
class RelayWithAgent : public ::testing::Test {
 protected:
  agent::RunningAgentProcess start(std::vector<std::string> actions) {
    auto spawned =
        agent::spawn_agent_process(agent::new_agent_process_spec(FAKE_ACP_AGENT, actions, "/"));
    EXPECT_TRUE(spawned);
    return agent::start_running_process(io.get_executor(), std::move(*spawned),
                                        log_acp_line(tracker), {}, async::real_clock());
  }
  void to_agent(agent::RunningAgentProcess& p, std::string_view text) {
    auto line = encode_acp_line(annotate_outgoing_request(sessions, message(text)));
    ASSERT_TRUE(line);
    ASSERT_TRUE(p.send_line(std::move(*line)));
  }
  // Relays agent lines until `count` reached the link.
  void relay(agent::RunningAgentProcess& p, std::size_t count) {
    testing::run(io, [&]() -> asio::awaitable<int> {
      while (sent.size() < count) {
        auto line = co_await p.next_line();
        if (!line) break;
        relay_agent_line(*line, out, sessions);
        for (auto& s : drain(link)) sent.push_back(std::move(s));
      }
      co_return 0;
    }());
  }

  asio::io_context io;
  std::shared_ptr<PromptTracker> tracker = std::make_shared<PromptTracker>();
  agent::SessionContextTracker sessions;
  std::pair<Outgoing, async::Receiver<runtime::FromRuntimeMessage>> queue =
      async::make_queue<runtime::FromRuntimeMessage>();
  Outgoing& out = queue.first;
  async::Receiver<runtime::FromRuntimeMessage>& link = queue.second;
  std::vector<std::string> sent;
  TempDir dir;
};

TEST_F(RelayWithAgent, NoteGoesIntoASessionsFirstPromptOnly) {
  test_support::ScopedCapture capture;
  auto record = (dir.path / "stdin").string();
  auto p = start({"record", record, "answer", "session/new", R"({"sessionId":"s1"})", "answer",
                  "session/prompt", "{}", "answer", "session/prompt", "{}"});
  to_agent(
      p,
      R"({"jsonrpc":"2.0","id":1,"method":"session/new","params":{"cwd":"/w","mcpServers":[]}})");
  relay(p, 1);
  EXPECT_EQ(sessions.sessions.count("s1"), 1u);
  const char* prompt =
      R"({"jsonrpc":"2.0","id":%d,"method":"session/prompt","params":{"sessionId":"s1","prompt":[{"type":"text","text":"hi"}]}})";
  char buf[256];
  std::snprintf(buf, sizeof buf, prompt, 2);
  to_agent(p, buf);
  relay(p, 2);
  std::snprintf(buf, sizeof buf, prompt, 3);
  to_agent(p, buf);
  relay(p, 3);
  EXPECT_TRUE(tracker->ids().empty());

  auto lines = testing::file_lines(record);
  ASSERT_EQ(lines.size(), 3u);
  auto first = json::parse(lines[1]);
  ASSERT_TRUE(first);
  const auto& blocks = first->find("params")->find("prompt")->as_array();
  ASSERT_EQ(blocks.size(), 2u);
  EXPECT_EQ(blocks[0].find("text")->as_string(),
            agent::build_runtime_note(agent::SessionContext{"/w", {}, false}));
  EXPECT_EQ(blocks[1], json::Value::object({{"type", "text"}, {"text", "hi"}}));
  EXPECT_EQ(lines[2], buf);

  // Each line towards the agent shows in TRACE as written, without its
  // line feed.
  std::vector<std::string> traced;
  for (const auto& r : capture.find(log::Level::Trace, kHarnessLogTarget, "acp line"))
    if (r.field("direction") == "Stdin") traced.push_back(*r.field("line"));
  EXPECT_EQ(traced, lines);
}

TEST_F(RelayWithAgent, DroppedLinesWereTracedFirst) {
  test_support::ScopedCapture capture;
  auto p = start({"out", "hello\\n{\"jsonrpc\":\"2.0\",\"method\":\"m\"}\\n"});
  relay(p, 1);
  EXPECT_EQ(sent, std::vector<std::string>{
                      R"({"type":"acp","jsonrpc":"2.0","method":"m","params":null})"});
  auto records = capture.sink().records();
  std::vector<std::string> seen;
  for (const auto& r : records) {
    if (r.message == "acp line")
      seen.push_back("trace " + *r.field("direction") + " " + *r.field("line"));
    if (r.level == log::Level::Warn) seen.push_back("warn " + r.message);
  }
  EXPECT_EQ(seen, (std::vector<std::string>{
                      "trace Stdout hello",
                      "trace Stdout {\"jsonrpc\":\"2.0\",\"method\":\"m\"}",
                      "warn dropping an agent line that is not a JSON-RPC message",
                  }));
}

TEST_F(RelayWithAgent, SecretsReachTheAgentButNoRecord) {
  test_support::ScopedCapture capture;
  auto record = (dir.path / "stdin").string();
  auto p = start({"record", record, "answer", "session/new", R"({"sessionId":"s1"})"});
  to_agent(
      p,
      R"({"jsonrpc":"2.0","id":1,"method":"session/new","params":{"cwd":"/w","mcpServers":[)"
      R"({"name":"gh","command":"x","args":[],"env":[{"name":"GITHUB_TOKEN","value":"ghp_test1"}]},)"
      R"({"type":"http","name":"t","url":"https://t","headers":[{"name":"Authorization","value":"Bearer s3cret"}]}]}})");
  relay(p, 1);
  auto lines = testing::file_lines(record);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("ghp_test1"), std::string::npos);
  EXPECT_NE(lines[0].find("Bearer s3cret"), std::string::npos);
  auto records = capture.sink().records();
  EXPECT_FALSE(records.empty());
  for (const auto& r : records) {
    std::string text = log::format_line(r);
    EXPECT_EQ(text.find("ghp_test1"), std::string::npos) << text;
    EXPECT_EQ(text.find("s3cret"), std::string::npos) << text;
  }
  ASSERT_TRUE(sessions.sessions.find("s1"));
  EXPECT_EQ(sessions.sessions.find("s1")->server_names, (std::vector<std::string>{"gh", "t"}));
}

// The agent has exited, and the link has no room for what it wrote last:
// once the drain's time is up, those lines go out past the bound rather
// than being dropped with the process.
TEST_F(RelayWithAgent, AtTheDrainsEndWhatWasReadGoesOutPastAFullBacklog) {
  auto p = start(
      {"out", "{\"jsonrpc\":\"2.0\",\"method\":\"a\"}\\n{\"jsonrpc\":\"2.0\",\"method\":\"b\"}\\n",
       "exit", "0"});
  ASSERT_TRUE(testing::run(io, p.wait_exit(std::chrono::seconds(10))));
  // The reader takes both lines off the pipe meanwhile.
  testing::run(io, []() -> asio::awaitable<int> {
    asio::steady_timer settle(co_await asio::this_coro::executor, std::chrono::milliseconds(100));
    co_await settle.async_wait(asio::use_awaitable);
    co_return 0;
  }());
  runtime::LinkBacklog backlog(10);
  backlog.charge(10);
  async::ManualClock clock;
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        while (clock.sleepers() == 0) co_await asio::post(io, asio::use_awaitable);
        clock.advance(std::chrono::seconds(1));
      },
      asio::detached);
  EXPECT_FALSE(testing::run(
      io, drain_agent_output(p, out, sessions, &backlog, clock, std::chrono::seconds(1))));
  EXPECT_EQ(drain(link), (std::vector<std::string>{
                             R"({"type":"acp","jsonrpc":"2.0","method":"a","params":null})",
                             R"({"type":"acp","jsonrpc":"2.0","method":"b","params":null})",
                         }));
  EXPECT_EQ(backlog.held_messages(), 3u);
}

}  // namespace
}  // namespace tessild::daemon
