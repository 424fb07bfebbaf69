/*
 * Pins the exact JSON text of the requests that create a session or act on one. The tests fill a
 * request struct, write it and compare the whole string, so member order and the choice between
 * null and leaving a member out are both part of what is checked. The small value types inside an
 * action are also read back from text, to see which JSON forms they accept. Helpers at the top
 * build ids and wrap a bare action in a request.
 */
#include "records/agent_session_request.hpp"

#include <cmath>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "json/codec.hpp"

namespace tessild::records {
namespace {

// The parse result is dereferenced unchecked, so pass only well-formed UUID text.
json::Uuid request_uuid(std::string_view text) {
  return *json::Uuid::parse(text);
}

const json::Uuid kRequestBot = request_uuid("67e55044-10b1-426f-9247-bb680e5fe0c8");
const json::Uuid kRequestThread = request_uuid("6f9619ff-8b86-d011-b42d-00c04fc964ff");
const json::Uuid kRequestMessage = request_uuid("00000000-0000-0000-0000-00000000000a");

// Unset members fall into two groups. The nine seen here are written as null, while id,
// promptActionId, promptAttachments and origin vanish; the next test sets those four and shows
// where they stand.
TEST(CreateAgentSessionRequest, NothingSetWritesTheNullsAndLeavesOutTheRest) {
  EXPECT_EQ(write_create_agent_session_request({}),
            R"({"botId":null,"workspace":null,"prompt":null,"repoUrl":null,)"
            R"("repoBranch":null,"owner":null,"thread":null,"instructions":null,"model":null})");
}

TEST(CreateAgentSessionRequest, AThreadRequestAsTheDaemonSendsIt) {
  CreateAgentSessionRequest r;
  // Given in upper case and expected in lower case: ids are written in one form whatever the
  // input's case.
  r.id = request_uuid("6F9619FF-8B86-D011-B42D-00C04FC964FE");
  r.bot_id = kRequestBot;
  r.workspace = "/work/t \"1\"";
  r.repo_url = "https://git.example/r";
  r.owner = "tessil|ada@example.com";
  // The struct is filled by position, and the same UUID serves as parent, channel and thread id. A
  // swap among those three would not show in the expected text.
  r.thread = SessionThreadRequest{false,           MessageParent::channel(kRequestThread),
                                  kRequestThread,  kRequestThread,
                                  kRequestMessage, "line\nnext"};
  // A default origin is still a set one: it writes {"origin":"unknown"}, whereas leaving r.origin
  // alone writes no member.
  r.origin = TriggerOrigin();
  EXPECT_EQ(write_create_agent_session_request(r),
            R"({"id":"6f9619ff-8b86-d011-b42d-00c04fc964fe",)"
            R"("botId":"67e55044-10b1-426f-9247-bb680e5fe0c8","workspace":"/work/t \"1\"",)"
            R"("prompt":null,"repoUrl":"https://git.example/r","repoBranch":null,)"
            R"("owner":"tessil|ada@example.com","thread":{"reuseOriginMessage":false,)"
            R"("parent":{"type":"channel","id":"6f9619ff-8b86-d011-b42d-00c04fc964ff"},)"
            R"("channelId":"6f9619ff-8b86-d011-b42d-00c04fc964ff",)"
            R"("threadId":"6f9619ff-8b86-d011-b42d-00c04fc964ff",)"
            R"("messageId":"00000000-0000-0000-0000-00000000000a","content":"line\nnext"},)"
            R"("instructions":null,"model":null,"origin":{"origin":"unknown"}})");

  // What exists only in the format, in its place.
  CreateAgentSessionRequest more;
  more.prompt_action_id = kRequestMessage;
  // The second attachment has no MIME type and no size, and both are left out instead of written
  // as null. The list itself stands between prompt and repoUrl.
  more.prompt_attachments = {{"file:///a", "a", "text/plain", 12}, {"file:///b", "b", {}, {}}};
  EXPECT_EQ(write_create_agent_session_request(more),
            R"({"botId":null,"workspace":null,"prompt":null,)"
            R"("promptActionId":"00000000-0000-0000-0000-00000000000a","promptAttachments":[)"
            R"({"uri":"file:///a","name":"a","mimeType":"text/plain","size":12},)"
            R"({"uri":"file:///b","name":"b"}],"repoUrl":null,"repoBranch":null,"owner":null,)"
            R"("thread":null,"instructions":null,"model":null})");
}

// Inside a thread the unset members are written as null, unlike those of an attachment.
TEST(SessionThreadRequest, AThreadWithoutParentChannelOrIdWritesThemAsNull) {
  EXPECT_EQ(json::to_text(SessionThreadRequest{true, {}, {}, {}, kRequestMessage, "hi"}),
            R"({"reuseOriginMessage":true,"parent":null,"channelId":null,"threadId":null,)"
            R"("messageId":"00000000-0000-0000-0000-00000000000a","content":"hi"})");
}

// Leaves action_id and context unset, so the written object begins directly with the action's
// "type".
SessionActionRequest action(SessionAction a) {
  SessionActionRequest r;
  r.action = std::move(a);
  return r;
}

TEST(SessionActionRequest, EachActionStandsInTheRequestsOwnObject) {
  using A = SessionAction;
  using Map = std::map<std::string, ElicitationValue>;
  // The map sorts its keys by bytes, so they are written as B, a, b, c, d, e, ä: upper case first,
  // and \xC3 after the ASCII letters. Infinity and NaN have no JSON number and come out as null.
  // The last key is spelled in bytes here but as a character in the expected text, which therefore
  // relies on UTF-8 source.
  const Map content = {{"b", ElicitationValue(-5)},
                       {"a", ElicitationValue(std::numeric_limits<double>::infinity())},
                       {"\xC3\xA4", ElicitationValue(std::vector<std::string>{"x", "y"})},
                       {"B", ElicitationValue(std::nan(""))},
                       {"c", ElicitationValue(0.1)},
                       {"d", ElicitationValue(true)},
                       {"e", ElicitationValue(std::string("5"))}};
  struct Case {
    SessionAction action;
    const char* json;
  };
  // The same content map goes to Accept, Decline and Cancel, but only the accepted answer writes
  // it. Empty attachments and unset notifications are left out, while notifications that are set
  // write their empty list as []. Request ids keep their JSON type: "9" and 9 give different
  // texts, and the id of a permission may be null.
  const Case cases[] = {
      {A::Prompt{"hi", {}, {}}, R"({"type":"prompt","prompt":"hi"})"},
      {A::Prompt{"hi", PromptNotifications{{}, true}, {{"u", "n", {}, {}}}},
       R"({"type":"prompt","prompt":"hi","notifications":{"notifications":[],"systemTurn":true},)"
       R"("attachments":[{"uri":"u","name":"n"}]})"},
      {A::SetModel{"m"}, R"({"type":"setModel","model":"m"})"},
      {A::SetConfigOption{"effort", "5"},
       R"({"type":"setConfigOption","configId":"effort","value":"5"})"},
      {A::Compact{}, R"({"type":"compact"})"},
      {A::Stop{}, R"({"type":"stop"})"},
      {A::RespondElicitation{ElicitationRequestId(std::int64_t{7}), ElicitationAction::Accept, {}},
       R"({"type":"respondElicitation","requestId":7,"action":"accept"})"},
      {A::RespondElicitation{ElicitationRequestId(std::string("r-1")), ElicitationAction::Accept,
                             content},
       R"({"type":"respondElicitation","requestId":"r-1","action":"accept","content":{)"
       R"("B":null,"a":null,"b":-5,"c":0.1,"d":true,"e":"5","ä":["x","y"]}})"},
      {A::RespondElicitation{ElicitationRequestId(std::int64_t{-1}), ElicitationAction::Decline,
                             content},
       R"({"type":"respondElicitation","requestId":-1,"action":"decline"})"},
      {A::RespondElicitation{ElicitationRequestId(std::int64_t{1}), ElicitationAction::Cancel,
                             content},
       R"({"type":"respondElicitation","requestId":1,"action":"cancel"})"},
      {A::RespondToPermission{nullptr, PermissionAnswer::Cancelled{}},
       R"({"type":"respondToPermission","requestId":null,"answer":{"kind":"cancelled"}})"},
      {A::RespondToPermission{std::string("9"), PermissionAnswer::Selected{"allow"}},
       R"({"type":"respondToPermission","requestId":"9",)"
       R"("answer":{"kind":"selected","optionId":"allow"}})"},
      {A::RespondToPermission{std::int64_t{9}, PermissionAnswer::Cancelled{}},
       R"({"type":"respondToPermission","requestId":9,"answer":{"kind":"cancelled"}})"},
  };
  for (const auto& c : cases) EXPECT_EQ(write_session_action_request(action(c.action)), c.json);
}

TEST(SessionActionRequest, ActionIdAndContextComeBeforeTheAction) {
  SessionActionRequest r;
  r.action_id = kRequestMessage;
  // The two {} stand for members without a value; neither shows up in the written context, not
  // even as null.
  r.context = TriggerContext(
      std::in_place_index<TriggerContext::Requested>,
      RequestedContext{{"u1", "Ada", {}}, *json::Timestamp::parse("2026-01-02T03:04:05Z"), {}});
  // Ends in a comma on purpose: the expected text is this head, then the action's own members,
  // then the closing brace.
  const std::string head =
      R"({"actionId":"00000000-0000-0000-0000-00000000000a","context":{"kind":"requested",)"
      R"("requested_by":{"id":"u1","name":"Ada"},"requested_at":"2026-01-02T03:04:05Z"},)";
  r.action = SessionAction::Stop{};
  EXPECT_EQ(write_session_action_request(r), head + R"("type":"stop"})");
  r.action = SessionAction::Prompt{"go", {}, {}};
  EXPECT_EQ(write_session_action_request(r), head + R"("type":"prompt","prompt":"go"})");
}

TEST(ElicitationValue, TheSmallReaderGivesBackWhatWasWritten) {
  struct Case {
    const char* json;
    const char* written;
  };
  // Numbers are compared in their written form, not their source form: 2.50 loses its trailing
  // zero and 1e300 gains a plus sign.
  const Case cases[] = {
      {"-5", "-5"},     {"1e300", "1e+300"},      {"2.50", "2.5"},
      {"null", "null"}, {R"(["a"])", R"(["a"])"}, {"false", "false"},
  };
  for (const auto& c : cases) {
    auto v = json::from_text<ElicitationValue>(c.json);
    ASSERT_TRUE(v) << c.json << ": " << v.error().what();
    EXPECT_EQ(json::to_text(*v), c.written);
  }
  // Objects are refused, and an array must hold strings. An elicitation's request id is a string
  // or an integer, so null and 1.5 fail, although a permission's request id above may be null.
  EXPECT_FALSE(json::from_text<ElicitationValue>(R"({"a":1})"));
  EXPECT_FALSE(json::from_text<ElicitationValue>("[1]"));
  EXPECT_FALSE(json::from_text<ElicitationRequestId>("null"));
  EXPECT_FALSE(json::from_text<ElicitationRequestId>("1.5"));
}

}  // namespace
}  // namespace tessild::records
