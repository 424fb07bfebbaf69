/*
 * Tests how a context note gets in front of a session's first prompt. A session/new request on its
 * way to the agent leaves its facts in the tracker's pending table under the request id; the
 * agent's answer moves them to the sessions table under the session id, and the first
 * session/prompt for that session uses them up. annotate_acp_request handles the messages towards
 * the agent and capture_session_id those coming back, so the tests call them in conversation order
 * on one tracker. The rest covers malformed messages, the limits on both tables with their
 * warnings, and the wording of the note.
 */
#include "agent/runtime_note.hpp"

#include <bit>

#include <gtest/gtest.h>

#include "base/log.hpp"
#include "base/log_targets.hpp"
#include "json/reader.hpp"
#include "support/log_capture.hpp"

namespace tessild::agent {
namespace {

// A parse failure is recorded with the offending text and the test goes on: gtest's ASSERT macros
// need a function returning void. The empty Value returned then keeps the failed result from being
// dereferenced.
json::Value parse(std::string_view text) {
  auto value = json::parse(text);
  EXPECT_TRUE(value) << text;
  return value ? *value : json::Value();
}

// The note when no facts are known, with no newline after the closing tag. NoteLines compares it
// in full, so a change of wording in build_runtime_note has to be repeated here and in the full
// text there.
const std::string BASE_NOTE =
    "<tessild-runtime>\n"
    "You are running through tessild 0.1.0, the Tessil agent daemon on the operator's own linux "
    "machine. Tessil users reach you from Tessil (channels, documents, agent sessions); each "
    "prompt arrives through tessild, and your replies stream back to Tessil.\n"
    "</tessild-runtime>";

// `prompt` is spliced in as raw JSON, not as a string to be quoted. That lets a caller pass
// R"("text")" to get a prompt member that is no array; the default is an array of one text block.
std::string prompt_for(std::string_view session,
                       std::string_view prompt = R"([{"type":"text","text":"hi"}])") {
  // Prompts all carry id 9, which no conversation here answers, so it can't be mistaken for the id
  // of a waiting session/new.
  return std::string(
             R"({"jsonrpc":"2.0","id":9,"method":"session/prompt","params":{"sessionId":")") +
         std::string(session) + R"(","prompt":)" + std::string(prompt) + "}}";
}

// Sends each message of a conversation through the tracker: "> " goes to
// the agent (annotated), "< " comes from it. Gives the messages towards the
// agent as they left.
std::vector<std::string> converse(const std::vector<std::string>& messages) {
  // One tracker per conversation, so entries left by one table row can't reach the next.
  SessionContextTracker tracker;
  std::vector<std::string> sent;
  for (const auto& m : messages) {
    // Cuts off the two-character direction mark, which isn't part of the JSON.
    auto value = parse(m.substr(2));
    if (m.starts_with("> ")) {
      // The message is changed in place, so it has to be dumped after this call for the note to
      // show.
      annotate_acp_request(tracker, value);
      sent.push_back(value.dump());
    } else {
      capture_session_id(tracker, value);
    }
  }
  return sent;
}

// The prompt for the session as it leaves with the note in front.
std::string with_note(std::string_view session, const std::string& note) {
  // Built by parsing and dumping, as converse does with what it sends, so that both sides have the
  // same spacing and compare as plain strings.
  auto expected = parse(prompt_for(session));
  // The results of find are used unchecked because prompt_for always writes both members.
  auto& blocks = expected.find("params")->find("prompt")->as_array();
  blocks.insert(blocks.begin(), json::Value::object({{"type", "text"}, {"text", note}}));
  return expected.dump();
}

TEST(RuntimeNote, FlowTable) {
  const std::string new3 =
      R"(> {"jsonrpc":"2.0","id":3,"method":"session/new","params":{"cwd":"/w","mcpServers":[]}})";
  const std::string answer3 = R"(< {"jsonrpc":"2.0","id":3,"result":{"sessionId":"S"}})";
  // Also passed through parse and dump, since the raw text of prompt_for may be spaced differently
  // from a dumped message.
  const std::string plain = parse(prompt_for("S")).dump();
  // The facts that new3 carries: its cwd, an empty server list and no permission bypass.
  SessionContext workspace{"/w", {}, false};
  const std::string noted = with_note("S", build_runtime_note(workspace));
  struct Case {
    std::string name;
    std::vector<std::string> messages;
    std::vector<std::string> prompts;  // the session/prompt messages as sent
  };
  // The first row traced: new3 waits under id 3, answer3 turns it into session S, the first prompt
  // takes the entry and gets the note, and the second finds none and leaves plain. The other rows
  // break one link of that chain or show what doesn't break it. In JSON-RPC each side numbers its
  // own requests, so a request from the agent may also carry id 3 and must leave the waiting entry
  // alone.
  Case cases[] = {
      {"first prompt only",
       {new3, answer3, "> " + prompt_for("S"), "> " + prompt_for("S")},
       {noted, plain}},
      {"error answer drops the entry",
       {new3, R"(< {"jsonrpc":"2.0","id":3,"error":{"code":-32603,"message":"x"}})",
        "> " + prompt_for("S")},
       {plain}},
      {"answer without a string session id",
       {new3, R"(< {"jsonrpc":"2.0","id":3,"result":{"sessionId":7}})", "> " + prompt_for("S")},
       {plain}},
      {"null id is not remembered",
       {R"(> {"id":null,"method":"session/new","params":{"cwd":"/w"}})",
        R"(< {"id":null,"result":{"sessionId":"S"}})", "> " + prompt_for("S")},
       {plain}},
      {"missing id is not remembered",
       {R"(> {"method":"session/new","params":{"cwd":"/w"}})", answer3, "> " + prompt_for("S")},
       {plain}},
      {"unknown session", {new3, answer3, "> " + prompt_for("T")}, {parse(prompt_for("T")).dump()}},
      {"number and string ids differ",
       {R"(> {"id":1,"method":"session/new","params":{"cwd":"/w"}})",
        R"(< {"id":"1","result":{"sessionId":"S"}})", "> " + prompt_for("S")},
       {plain}},
      {"string ids match",
       {R"(> {"id":"1","method":"session/new","params":{"cwd":"/w"}})",
        R"(< {"id":"1","result":{"sessionId":"S"}})", "> " + prompt_for("S")},
       {noted}},
      {"an agent request with the same id is no answer",
       {new3, R"(< {"id":3,"method":"session/request_permission","params":{}})", answer3,
        "> " + prompt_for("S")},
       {noted}},
      {"a prompt that is no array uses the entry up",
       {new3, answer3, "> " + prompt_for("S", R"("text")"), "> " + prompt_for("S")},
       {parse(prompt_for("S", R"("text")")).dump(), plain}},
      {"a prompt without a prompt member uses the entry up",
       {new3, answer3, R"(> {"id":9,"method":"session/prompt","params":{"sessionId":"S"}})",
        "> " + prompt_for("S")},
       {R"({"id":9,"method":"session/prompt","params":{"sessionId":"S"}})", plain}},
      {"a session request without params is not remembered",
       {R"(> {"id":3,"method":"session/new"})", answer3, "> " + prompt_for("S")},
       {plain}},
      {"an object id is a key like any other",
       {R"(> {"id":{"n":1},"method":"session/new","params":{"cwd":"/w"}})",
        R"(< {"id":{"n":1},"result":{"sessionId":"S"}})", "> " + prompt_for("S")},
       {noted}},
      {"ids 3 and 3.0 differ",
       {new3, R"(< {"id":3.0,"result":{"sessionId":"S"}})", "> " + prompt_for("S")},
       {plain}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> prompts;
    for (const auto& m : converse(c.messages)) {
      // converse also gives back the session/new requests, which are left out here.
      if (m.find("session/prompt") != std::string::npos) prompts.push_back(m);
    }
    // Comparing whole vectors also catches a prompt that is missing or sent twice.
    EXPECT_EQ(prompts, c.prompts) << c.name;
  }
}

// Messages of shapes the relay does not expect pass unchanged and leave the
// tracker as it was.
TEST(RuntimeNote, OddShapesPassUnchanged) {
  // Wrong types at each level: the message itself, its method, its params, the session id, the
  // result and the id. The `[3]` row shows that an array id isn't taken for the number inside it.
  const std::string odd[] = {
      R"([{"id":3,"method":"session/new","params":{}}])",
      R"(7)",
      R"("session/new")",
      R"(null)",
      R"({"method":7,"id":3,"params":{}})",
      R"({"method":null})",
      R"({"method":"session/prompt","params":"S"})",
      R"({"method":"session/prompt","params":null})",
      R"({"method":"session/prompt","params":[{"sessionId":"S"}]})",
      R"({"method":"session/prompt","params":{"sessionId":7,"prompt":[]}})",
      R"({"method":"session/prompt","params":{"sessionId":null,"prompt":[]}})",
      R"({"id":3,"result":[{"sessionId":"S"}]})",
      R"({"id":3,"result":"S"})",
      R"({"id":3,"result":null})",
      R"({"id":[3],"result":{"sessionId":"S"}})",
      R"({"id":true,"error":{}})",
  };
  for (const auto& text : odd) {
    SessionContextTracker tracker;
    // Both tables get an entry first, id 3 waiting and session S unprompted, so a message wrongly
    // acted on would have something to use up.
    auto ask = parse(R"({"id":3,"method":"session/new","params":{}})");
    annotate_acp_request(tracker, ask);
    tracker.sessions.put("S", SessionContext{"/w", {}, false});
    auto message = parse(text);
    const auto before = message.dump();
    annotate_acp_request(tracker, message);
    EXPECT_EQ(message.dump(), before) << text;
    // Texts that begin with id 3 are real answers to the waiting request and do remove it, so they
    // are left out here and tested in the next loop.
    if (!text.starts_with(R"({"id":3,)")) {
      capture_session_id(tracker, message);
      EXPECT_EQ(tracker.pending.count("3"), 1u) << text;
    }
    EXPECT_EQ(tracker.sessions.count("S"), 1u) << text;
  }
  // An answer to the pending request whose result is no object drops it.
  for (const auto* text : {R"({"id":3,"result":[{"sessionId":"S"}]})", R"({"id":3,"result":"T"})",
                           R"({"id":3,"result":null})"}) {
    // A new tracker each time, because the answer empties the pending table.
    SessionContextTracker tracker;
    auto ask = parse(R"({"id":3,"method":"session/new","params":{}})");
    annotate_acp_request(tracker, ask);
    capture_session_id(tracker, parse(text));
    EXPECT_TRUE(tracker.pending.empty()) << text;
    EXPECT_TRUE(tracker.sessions.empty()) << text;
  }
  // A session request whose params are no object is remembered with no facts.
  SessionContextTracker tracker;
  auto ask = parse(R"({"id":4,"method":"session/new","params":"x"})");
  annotate_acp_request(tracker, ask);
  // Fatal on failure, since the next line dereferences the entry.
  ASSERT_EQ(tracker.pending.count("4"), 1u);
  EXPECT_EQ(*tracker.pending.find("4"), SessionContext{});
}

// The path is one letter repeated, which JSON doesn't escape, so the tracker holds exactly
// `cwd_bytes` bytes of it.
std::string new_session(std::size_t id, std::size_t cwd_bytes) {
  return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) +
         R"(,"method":"session/new","params":{"cwd":")" + std::string(cwd_bytes, 'w') +
         R"(","mcpServers":[]}})";
}

// Whether the session's first prompt leaves with the note.
bool noted(SessionContextTracker& tracker, std::string_view session) {
  // The default prompt has one block, so two means the note was added and one that it wasn't.
  // Asking uses the entry up: a second call for the same session gives false.
  auto prompt = parse(prompt_for(session));
  annotate_acp_request(tracker, prompt);
  return prompt.find("params")->find("prompt")->as_array().size() == 2;
}

// What the gateway leaves waiting, unanswered or answered and never
// prompted, stays within the bounds, the oldest going first; every refusal
// and drop is said. Up to the bounds every session keeps its note.
TEST(RuntimeNote, WhatTheGatewayLeavesWaitingIsBounded) {
  // `pending` and `unprompted` are the table sizes at the end. A refused entry is too big by
  // itself and is never stored; a dropped one was stored and then made way for a newer one.
  struct Case {
    const char* name;
    std::size_t sessions;  // session/new requests, ids 1, 2, ...
    std::size_t cwd_bytes;
    bool answered;  // each at once, as session "S<id>"
    std::size_t pending;
    std::size_t unprompted;
    std::size_t refused;
    std::size_t dropped;
  };
  // An entry is charged for its key as well as its path. With id 1 the key takes one byte, so a
  // path of kEntry - 1 bytes just fits and one of kEntry is a byte too long.
  constexpr std::size_t kEntry = kPendingSessionsBound.entry_bytes;
  // The rows about counts use 8-byte paths so that the number of entries runs out before the bytes
  // do. The rows with 60000-byte paths work the other way round, and need that size to stay below
  // the limit for one entry.
  constexpr std::size_t kPending = kPendingSessionsBound.entries;
  constexpr std::size_t kUnprompted = kUnpromptedSessionsBound.entries;
  // How many sessions with paths of `cwd_bytes` and ids 1, 2, ... fit in
  // the bound's bytes, each under `prefix` and its id.
  auto fitting = [](const TableBound& bound, std::size_t cwd_bytes, std::string_view prefix) {
    std::size_t n = 0;
    for (std::size_t bytes = 0;; ++n) {
      // Under "S" the first nine sessions take 1 + 1 + 60000 = 60002 bytes each. A bound of 150000
      // would fit two of them, 120004 bytes, and the third would bring the sum to 180006, so n is
      // returned as 2.
      bytes += prefix.size() + std::to_string(n + 1).size() + cwd_bytes;
      if (bytes > bound.bytes) return n;
    }
  };
  const std::size_t pending_fit = fitting(kPendingSessionsBound, 60000, "");
  const std::size_t unprompted_fit = fitting(kUnpromptedSessionsBound, 60000, "S");
  const Case cases[] = {
      {"unanswered, as many as the count", kPending, 8, false, kPending, 0, 0, 0},
      {"unanswered, one past the count", kPending + 1, 8, false, kPending, 0, 0, 1},
      {"unanswered, an entry at its limit", 1, kEntry - 1, false, 1, 0, 0, 0},
      {"unanswered, an entry a byte past it", 1, kEntry, false, 0, 0, 1, 0},
      {"unanswered, 1 MiB paths", 3, std::size_t{1} << 20, false, 0, 0, 3, 0},
      {"unanswered, as many bytes as fit", pending_fit, 60000, false, pending_fit, 0, 0, 0},
      {"unanswered, past the bytes", pending_fit + 1, 60000, false, pending_fit, 0, 0, 1},
      {"never prompted, as many as the count", kUnprompted, 8, true, 0, kUnprompted, 0, 0},
      {"never prompted, one past the count", kUnprompted + 1, 8, true, 0, kUnprompted, 0, 1},
      {"never prompted, as many bytes as fit", unprompted_fit, 60000, true, 0, unprompted_fit, 0,
       0},
      {"never prompted, past the bytes", unprompted_fit + 1, 60000, true, 0, unprompted_fit, 0, 1},
      {"never prompted, 1 MiB paths", 3, std::size_t{1} << 20, true, 0, 0, 3, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test_support::ScopedCapture capture;
    SessionContextTracker tracker;
    for (std::size_t id = 1; id <= c.sessions; ++id) {
      auto request = parse(new_session(id, c.cwd_bytes));
      annotate_acp_request(tracker, request);
      // Answering at once keeps at most one request waiting, so these rows press on the sessions
      // table alone. The 1 MiB paths are refused as requests already, which leaves their answers
      // nothing to move: three refusals, not six.
      if (c.answered)
        capture_session_id(tracker,
                           parse(R"({"jsonrpc":"2.0","id":)" + std::to_string(id) +
                                 R"(,"result":{"sessionId":"S)" + std::to_string(id) + R"("}})"));
    }
    EXPECT_EQ(tracker.pending.size(), c.pending);
    EXPECT_EQ(tracker.sessions.size(), c.unprompted);
    EXPECT_LE(tracker.pending.bytes(), kPendingSessionsBound.bytes);
    EXPECT_LE(tracker.sessions.bytes(), kUnpromptedSessionsBound.bytes);
    // Counts the warnings with one message. Three refusals warn at the first and the second, and
    // bit_width(3) is 2; one gives one warning and zero gives none.
    auto warned = [&](std::string_view message) {
      return capture.find(log::Level::Warn, kHarnessLogTarget, message).size();
    };
    // Said at each doubling of the count.
    EXPECT_EQ(warned(kTableRefusedMessage), std::bit_width(c.refused));
    EXPECT_EQ(warned(kTableDroppedMessage), std::bit_width(c.dropped));
    if (c.unprompted) {
      // The newest keeps its note; the first only while none was dropped.
      EXPECT_TRUE(noted(tracker, "S" + std::to_string(c.sessions)));
      // The newest was asked about just before and its entry is gone. A row that keeps sessions
      // therefore needs at least two, or S1 would be the newest and fail here.
      EXPECT_EQ(noted(tracker, "S1"), c.dropped == 0);
    }
  }
}

// Triggers that come fast make the gateway ask for sessions faster than
// the agent opens them: a burst of 1,000 with real paths and servers, all
// asked for before the first answer, each keeps its note, and nothing is
// said.
TEST(RuntimeNote, ABurstOfSessionsEachKeepsItsNote) {
  // Both tables must hold this many entries at once, so lowering either bound below what the burst
  // needs fails this test.
  constexpr std::size_t kBurst = 1000;
  test_support::ScopedCapture capture;
  SessionContextTracker tracker;
  // 220 bytes: 20 for the leading directories and 200 for the last one.
  const std::string cwd = "/home/operator/work/" + std::string(200, 'p');
  for (std::size_t i = 1; i <= kBurst; ++i) {
    auto request = parse(R"({"jsonrpc":"2.0","id":)" + std::to_string(i) +
                         R"(,"method":"session/new","params":{"cwd":")" + cwd +
                         R"(","mcpServers":[{"name":"tessil"},{"name":"github"},)"
                         R"({"name":"linear"}]}})");
    annotate_acp_request(tracker, request);
  }
  // Checked before the first answer, when all the requests are waiting together.
  EXPECT_EQ(tracker.pending.size(), kBurst);
  for (std::size_t i = 1; i <= kBurst; ++i)
    capture_session_id(tracker,
                       parse(R"({"jsonrpc":"2.0","id":)" + std::to_string(i) +
                             R"(,"result":{"sessionId":"S)" + std::to_string(i) + R"("}})"));
  EXPECT_EQ(tracker.sessions.size(), kBurst);
  for (std::size_t i = 1; i <= kBurst; ++i) EXPECT_TRUE(noted(tracker, "S" + std::to_string(i)));
  // No record of any level may appear, not just no warning.
  EXPECT_TRUE(capture.sink().records().empty());
}

// Each forwarded server name is held as a string of its own, an empty one
// included: a request naming thousands of them is charged for each.
TEST(RuntimeNote, ServerNamesAreChargedWhatTheyHold) {
  // The names are empty, so counting characters alone would let thousands through; 4000 of them
  // must go over the limit for one entry through the strings that hold them.
  struct Case {
    const char* name;
    std::size_t servers;
    bool kept;
  };
  const Case cases[] = {
      {"a few", 8, true},
      {"thousands of empty names", 4000, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test_support::ScopedCapture capture;
    SessionContextTracker tracker;
    std::string servers;
    for (std::size_t i = 0; i < c.servers; ++i) servers += i ? R"(,{"name":""})" : R"({"name":""})";
    auto request = parse(R"({"jsonrpc":"2.0","id":1,"method":"session/new","params":{"cwd":"/w",)"
                         R"("mcpServers":[)" +
                         servers + "]}}");
    annotate_acp_request(tracker, request);
    EXPECT_EQ(tracker.pending.count("1"), c.kept ? 1u : 0u);
    // With a single request the whole table can't hold more than one entry may, and after a
    // refusal it holds nothing.
    EXPECT_LE(tracker.pending.bytes(), kPendingSessionsBound.entry_bytes);
    // The first refusal is already reported, hence exactly one warning.
    EXPECT_EQ(capture.find(log::Level::Warn, kHarnessLogTarget, kTableRefusedMessage).size(),
              c.kept ? 0u : 1u);
  }
}

TEST(RuntimeNote, InsertedBlockIsTypeThenText) {
  // Empty params give no workspace, servers or bypass, so the inserted text is BASE_NOTE alone.
  auto sent = converse({R"(> {"id":3,"method":"session/new","params":{}})",
                        R"(< {"id":3,"result":{"sessionId":"S"}})", "> " + prompt_for("S")});
  // sent[0] is the session/new request and sent[1] the prompt; the size must be right before
  // indexing.
  ASSERT_EQ(sent.size(), 2u);
  auto block = json::Value::object({{"type", "text"}, {"text", BASE_NOTE}}).dump();
  // Searching the dumped text pins down the order of the members, the place of the note right
  // after the opening bracket, and the user's own block following it unchanged.
  EXPECT_NE(sent[1].find(R"("prompt":[)" + block + R"(,{"type":"text","text":"hi"}])"),
            std::string::npos)
      << sent[1];
}

TEST(RuntimeNote, ContextFromTheSessionRequest) {
  const std::string key(permission_policy_key());
  struct Case {
    std::string params;
    SessionContext context;
  };
  // A member of the wrong type counts as absent and doesn't spoil the rest: of five server entries
  // only the two objects with a string name stay, in their order. The policy value must match
  // exactly, so another case or a trailing space leaves the bypass off.
  Case cases[] = {
      {R"({})", {"", {}, false}},
      {R"({"cwd":7,"mcpServers":"x"})", {"", {}, false}},
      {R"({"cwd":"/w","mcpServers":[{"name":"tessil"},{"name":3},"x",{},{"name":"docs"}]})",
       {"/w", {"tessil", "docs"}, false}},
      {R"({"_meta":{")" + key + R"(":"autoAccept"}})", {"", {}, true}},
      {R"({"_meta":{")" + key + R"(":"AutoAccept"}})", {"", {}, false}},
      {R"({"_meta":{")" + key + R"(":"autoAccept "}})", {"", {}, false}},
      {R"({"_meta":{"permissionPolicy":"autoAccept"}})", {"", {}, false}},
  };
  for (const auto& c : cases) {
    SessionContextTracker tracker;
    auto message = parse(R"({"id":5,"method":"session/new","params":)" + c.params + "}");
    annotate_acp_request(tracker, message);
    // Fatal on failure, as the entry is dereferenced next.
    ASSERT_EQ(tracker.pending.count("5"), 1u) << c.params;
    EXPECT_EQ(*tracker.pending.find("5"), c.context) << c.params;
  }
  // Guards the last row of the table: only while the real key has something before the slash is a
  // bare permissionPolicy a different key.
  EXPECT_TRUE(key.ends_with("/permissionPolicy"));
}

// Each fact adds its own line between the tags, in the order workspace, servers, bypass; with none
// of them only the base text is left.
TEST(RuntimeNote, NoteLines) {
  EXPECT_EQ(build_runtime_note({}), BASE_NOTE);
  auto full = build_runtime_note({"/home/op/work", {"tessil", "docs"}, true});
  EXPECT_EQ(full,
            "<tessild-runtime>\n"
            "You are running through tessild 0.1.0, the Tessil agent daemon on the operator's own "
            "linux machine. Tessil users reach you from Tessil (channels, documents, agent "
            "sessions); each prompt arrives through tessild, and your replies stream back to "
            "Tessil.\n"
            "- Workspace: you work in `/home/op/work` on the operator's machine. Changes there are "
            "real.\n"
            "- MCP servers forwarded from Tessil: tessil, docs. Use them to read and act in the "
            "Tessil workspace; for questions about Tessil itself, call its SelfKnowledge tool.\n"
            "- Permission bypass: Tessil approves your tool permission requests automatically; no "
            "one is asked before you run commands or edit files.\n"
            "</tessild-runtime>");
}

}  // namespace
}  // namespace tessild::agent
