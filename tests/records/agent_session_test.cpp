/*
 * Checks how session responses are read from JSON, both as an object and as an array of values in
 * declaration order. Most object tests start from one minimal valid record and change, remove or
 * repeat a single member, so a failure can be laid to that member. A table holds the changed
 * members with either a predicate on the result or the expected error. The array tests cut a full
 * list of 25 values short to find out which elements may be missing. The last tests cover the
 * small responses that wrap a session or name one.
 */
#include "records/agent_session.hpp"

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "json/codec.hpp"

namespace tessild::records {
namespace {

// Written in lower case because tests compare it with to_string() output; inputs spelled in upper
// case must still read as equal to it.
constexpr std::string_view kSessionId = "6f9619ff-8b86-d011-b42d-00c04fc964ff";
constexpr std::string_view kSessionBot = "67e55044-10b1-426f-9247-bb680e5fe0c8";

using Members = std::vector<std::pair<std::string, std::string>>;

// The twelve required members.
Members required_members() {
  // Values are raw JSON, so strings carry their own quotes. The two times are the same hour in
  // different zones: 04:04:05+01:00 is 03:04:05Z, which shows that reading converts to UTC.
  return {
      {"id", "\"" + std::string(kSessionId) + "\""},
      {"name", R"("fix the build")"},
      {"ownerId", R"("not an identity")"},
      {"canEdit", "true"},
      {"botId", "\"" + std::string(kSessionBot) + "\""},
      {"model", R"("m-1")"},
      {"harness", R"("box-7")"},
      {"workspace", R"("/w")"},
      {"sandboxSize", R"("small")"},
      {"status", R"({"kind":"no_messages"})"},
      {"createdAt", R"("2026-01-02T03:04:05Z")"},
      {"modifiedAt", R"("2026-01-02T04:04:05+01:00")"},
  };
}

// The required members with `key` set to `raw` (added when new, removed
// when raw is empty).
std::string session_with(const std::string& key, const std::string& raw) {
  Members members = required_members();
  bool found = false;
  for (auto it = members.begin(); it != members.end(); ++it) {
    if (it->first != key) continue;
    found = true;
    if (raw.empty())
      members.erase(it);
    else
      it->second = raw;
    // Erasing invalidates the iterator, so the loop has to end here and not step on.
    break;
  }
  // An empty raw value for a key that is not in the list changes nothing, which is why
  // session_with("", "") gives the plain required record.
  if (!found && !raw.empty()) members.emplace_back(key, raw);
  std::string out = "{";
  // The opening brace makes the length 1, so only later members get a comma in front. Keys are not
  // escaped and must be plain names.
  for (const auto& [k, v] : members) out += (out.size() > 1 ? "," : "") + ("\"" + k + "\":" + v);
  return out + "}";
}

TEST(AgentSessionResponse, OnlyTheRequiredMembersLeaveEveryOtherNoneAndTheOriginUnknown) {
  auto s = json::from_text<AgentSessionResponse>(session_with("", ""));
  ASSERT_TRUE(s) << s.error().what();
  EXPECT_EQ(s->id.to_string(), kSessionId);
  EXPECT_EQ(s->owner_id, "not an identity");
  EXPECT_EQ(s->sandbox_size, SandboxSize::Small);
  EXPECT_EQ(s->status, SessionStatusDto(SessionStatusDto::NoMessages{}));
  EXPECT_TRUE(s->origin.is_unknown());
  EXPECT_EQ(s->modified_at.to_string(), "2026-01-02T03:04:05Z");
  // Twelve optional members, tested together: one that is set makes the whole expression true.
  // With the twelve required ones and the origin they make up the 25 elements of the array form.
  EXPECT_FALSE(s->archived_by || s->archived_at || s->thread_id || s->thread_parent ||
               s->thread_channel_id || s->originating_message_id || s->repo_url ||
               s->pull_request_url || s->task_id || s->instructions || s->acp_session_id ||
               s->external);

  // Takes out one required member at a time; the error must name the one that is gone, so no other
  // complaint may come first.
  for (const auto& [key, value] : required_members()) {
    auto missing = json::from_text<AgentSessionResponse>(session_with(key, ""));
    ASSERT_FALSE(missing) << key;
    EXPECT_EQ(missing.error().message(), "missing field `" + key + "`");
  }
}

// One member changed on the required ones: what it reads as, or the error.
struct MemberCase {
  const char* key;
  std::string raw;
  std::function<bool(const AgentSessionResponse&)> check;  // null: must fail
  // Left empty, it means that the read must fail but the message is not compared.
  const char* error = "";
};

// An enum such as sandboxSize reads from its name or from an object holding just that name with
// null; no name, two names or another value fails. A status skips members it does not know, and a
// "kind" nested inside one of them does not count as its tag. In the array form the tag is taken
// off before counting, so ["no_messages",1] has length 1 where 0 is expected. An origin of null
// fails although an absent one reads as unknown, while null for archivedBy or external simply
// means none.
const MemberCase kMemberCases[] = {
    {"archivedBy", "null", [](const auto& s) { return !s.archived_by; }},
    {"archivedBy", R"("pull_request_merged")",
     [](const auto& s) { return s.archived_by == ArchivedBy::PullRequestMerged; }},
    {"archivedBy", R"({"runtime_closed":null})",
     [](const auto& s) { return s.archived_by == ArchivedBy::RuntimeClosed; }},
    {"archivedBy", R"("User")", nullptr,
     "unknown variant `User`, expected one of `user`, `pull_request_merged`, `runtime_closed`"},
    {"sandboxSize", R"({"large":null})",
     [](const auto& s) { return s.sandbox_size == SandboxSize::Large; }},
    {"sandboxSize", "null", nullptr, "expected value"},
    {"sandboxSize", R"("huge")", nullptr,
     "unknown variant `huge`, expected one of `small`, `default`, `large`"},
    {"sandboxSize", R"({"large":1})", nullptr, "invalid type: integer `1`, expected unit"},
    {"sandboxSize", R"({"large":null,"small":null})", nullptr, "expected value"},
    {"sandboxSize", "{}", nullptr, "expected value"},
    {"sandboxSize", "2", nullptr, "expected value"},
    {"status", R"({"kind":"no_messages","event":"acp_ready","n":[1]})",
     [](const auto& s) { return s.status == SessionStatusDto(SessionStatusDto::NoMessages{}); }},
    {"status", R"({"x":{"kind":"event"},"kind":"disconnected"})",
     [](const auto& s) { return s.status == SessionStatusDto(SessionStatusDto::Disconnected{}); }},
    {"status", R"({"event":"acp_ready","kind":"event"})",
     [](const auto& s) {
       // The event stands before the kind here, so members met ahead of the tag have to be kept
       // until the tag is known.
       return s.status == SessionStatusDto(SessionStatusDto::Event{RuntimeEvent::acp_ready()});
     }},
    {"status", R"({"kind":"event","event":"Acp_Ready","other":1})",
     [](const auto& s) {
       // Event names match by exact case, and an unfamiliar one is kept as text. An unfamiliar
       // kind, by contrast, fails the read.
       return s.status ==
              SessionStatusDto(SessionStatusDto::Event{RuntimeEvent::other("Acp_Ready")});
     }},
    {"status", R"({"kind":"event"})", nullptr, "missing field `event`"},
    {"status", R"({"kind":"event","event":"a","event":"b"})", nullptr, "duplicate field `event`"},
    {"status", R"({"kind":"event","event":5})", nullptr,
     "invalid type: integer `5`, expected a string"},
    {"status", R"({"kind":"asleep"})", nullptr,
     "unknown variant `asleep`, expected one of `no_messages`, `event`, `disconnected`"},
    {"status", R"({"kind":"event","kind":"event","event":"a"})", nullptr, "duplicate field `kind`"},
    {"status", R"({"event":"acp_ready"})", nullptr, "missing field `kind`"},
    {"status", R"(["no_messages",1])", nullptr,
     "invalid length 1, expected 0 elements in sequence"},
    {"status", "null", nullptr,
     "invalid type: null, expected internally tagged enum SessionStatusDto"},
    {"origin", "null", nullptr,
     "invalid type: null, expected internally tagged enum TriggerOrigin"},
    {"origin", R"({"origin":"from_mars","x":1})",
     [](const auto& s) { return s.origin.is_unknown(); }},
    {"external", R"({"provider":"devin"})",
     [](const auto& s) {
       return s.external == ExternalSessionResponse{"devin", {}, {}};
     }},
    {"external", R"(["devin"])",
     [](const auto& s) {
       // Name and url may be missing from the end of the array, with the same result as the object
       // that gives only a provider.
       return s.external == ExternalSessionResponse{"devin", {}, {}};
     }},
    {"external", R"(["devin",null,"https://x"])",
     [](const auto& s) {
       // Elements go by position: provider, name, url. The null holds the name's place so that the
       // third value lands in the url.
       return s.external == ExternalSessionResponse{"devin", {}, "https://x"};
     }},
    {"external", R"({"url":"u","name":"n","provider":"p","more":0})",
     [](const auto& s) {
       return s.external == ExternalSessionResponse{"p", "n", "u"};
     }},
    {"external", "null", [](const auto& s) { return !s.external; }},
    {"external", R"({"name":"n"})", nullptr, "missing field `provider`"},
    {"external", "[]", nullptr,
     "invalid length 0, expected struct ExternalSessionResponse with 3 elements"},
    {"external", R"("devin")", nullptr,
     "invalid type: string \"devin\", expected struct ExternalSessionResponse"},
    {"threadParent", R"({"type":"channel","id":"6F9619FF-8B86-D011-B42D-00C04FC964FF"})",
     [](const auto& s) {
       return s.thread_parent == MessageParent::channel(*json::Uuid::parse(kSessionId));
     }},
    {"threadParent", "5", nullptr,
     "invalid type: integer `5`, expected adjacently tagged enum MessageParent"},
    {"taskId", R"("not-a-uuid")", [](const auto& s) { return s.task_id == "not-a-uuid"; }},
    {"threadId", R"("not-a-uuid")", nullptr, ""},
    {"createdAt", R"("yesterday")", nullptr, ""},
    {"id", R"("not-a-uuid")", nullptr, ""},
    {"canEdit", "null", nullptr, "invalid type: null, expected a boolean"},
    {"unknownMember", R"({"anything":[1,2]})", [](const auto& s) { return s.can_edit; }},
};

TEST(AgentSessionResponse, MembersReadOrFailTheWholeRecord) {
  for (const auto& c : kMemberCases) {
    // The other members stay valid, so a failure can only come from the changed one.
    const std::string text = session_with(c.key, c.raw);
    auto s = json::from_text<AgentSessionResponse>(text);
    // A nullptr in the table makes an empty function, which tests false and marks a row that must
    // fail.
    if (c.check) {
      ASSERT_TRUE(s) << text << ": " << s.error().what();
      EXPECT_TRUE(c.check(*s)) << text;
    } else {
      ASSERT_FALSE(s) << text;
      if (*c.error) {
        EXPECT_EQ(s.error().message(), c.error) << text;
      }
    }
  }
}

TEST(AgentSessionResponse, AMemberTwiceFailsBeforeItsValueIsRead) {
  std::string text = session_with("", "");
  // The second value is no UUID: it is never read.
  text.insert(text.size() - 1, R"(,"id":"nonsense")");
  auto s = json::from_text<AgentSessionResponse>(text);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().message(), "duplicate field `id`");
}

// The 25 values in declaration order.
std::vector<std::string> all_elements() {
  // The order matters, not the content alone: each value is read by its index. The session id
  // serves for index 0 and again for index 6, and the nested parent and external values use their
  // own array forms.
  return {
      "\"" + std::string(kSessionId) + "\"",
      R"("n")",
      R"("user")",
      R"("2026-01-02T03:04:05Z")",
      R"("o")",
      "false",
      "\"" + std::string(kSessionId) + "\"",
      R"(["channel","6f9619ff-8b86-d011-b42d-00c04fc964ff"])",
      "null",
      "null",
      "\"" + std::string(kSessionBot) + "\"",
      R"("m")",
      R"("h")",
      R"("https://git.example/r")",
      "null",
      R"("t-1")",
      R"("/w")",
      R"("default")",
      R"("be brief")",
      "null",
      R"({"kind":"event","event":"reload_required"})",
      R"({"origin":"unknown"})",
      R"(["devin"])",
      R"("2026-01-02T03:04:05Z")",
      R"("2026-01-02T03:04:06Z")",
  };
}

std::string first_elements(std::size_t n) {
  auto all = all_elements();
  std::string out = "[";
  // The index is not checked, so n may be at most 25; zero gives "[]".
  for (std::size_t i = 0; i < n; ++i) out += (i ? "," : "") + all[i];
  return out + "]";
}

TEST(AgentSessionResponse, TheArrayFormNeedsEveryElementWithoutADefault) {
  auto full = json::from_text<AgentSessionResponse>(first_elements(25));
  ASSERT_TRUE(full) << full.error().what();
  EXPECT_EQ(full->archived_by, ArchivedBy::User);
  EXPECT_EQ(full->thread_parent, MessageParent::channel(*json::Uuid::parse(kSessionId)));
  EXPECT_EQ(full->instructions, "be brief");
  EXPECT_EQ(full->external, (ExternalSessionResponse{"devin", {}, {}}));
  EXPECT_EQ(full->status,
            SessionStatusDto(SessionStatusDto::Event{RuntimeEvent::reload_required()}));
  // The written object form reads back as the same record.
  auto again = json::from_text<AgentSessionResponse>(json::to_text(*full));
  ASSERT_TRUE(again) << again.error().what();
  EXPECT_EQ(*again, *full);

  struct Short {
    std::size_t elements;
    // The length in the error is the index of the first absent element without a default, not the
    // count given. With 13 elements, index 13 is passed over and index 14 stops the read, though
    // that value is null in the full list and its member may be absent from an object. With 21,
    // indexes 21 and 22 are passed over and 23 is named. With 24 or none, the next element is
    // itself required and both numbers agree.
    std::size_t named;
  };
  for (auto c : {Short{13, 14}, Short{21, 23}, Short{24, 24}, Short{0, 0}}) {
    auto s = json::from_text<AgentSessionResponse>(first_elements(c.elements));
    ASSERT_FALSE(s) << c.elements;
    EXPECT_EQ(s.error().message(), "invalid length " + std::to_string(c.named) +
                                       ", expected struct AgentSessionResponse with 25 elements");
  }
}

TEST(CreateAgentSessionResponse, TheSessionIsReadWholeAndOnlyWhiteSpaceMayFollow) {
  const std::string session = session_with("", "");
  // Unknown members are skipped here too, and the space and newline after the closing brace are
  // accepted.
  auto ok = read_create_agent_session_response(R"({"extra":1,"session":)" + session + "} \n");
  ASSERT_TRUE(ok) << ok.error().what();
  EXPECT_EQ(ok->session.id.to_string(), kSessionId);

  // Month 13 makes a single time in the inner record unreadable, and that fails the whole
  // response.
  auto bad_time = read_create_agent_session_response(
      R"({"session":)" + session_with("createdAt", R"("2026-13-02T03:04:05Z")") + "}");
  EXPECT_FALSE(bad_time);
  EXPECT_FALSE(read_create_agent_session_response(R"({"session":)" + session + "} x"));
  auto empty = read_create_agent_session_response("{}");
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().message(), "missing field `session`");
  auto array = read_create_agent_session_response("[]");
  ASSERT_FALSE(array);
  EXPECT_EQ(array.error().message(),
            "invalid length 0, expected struct CreateAgentSessionResponse with 1 element");
}

TEST(ThreadSessionExistsResponse, TheSessionIdIsOptionalAndTheMessageRequired) {
  auto named = read_thread_session_exists_response(
      R"({"sessionId":"6F9619FF-8B86-D011-B42D-00C04FC964FF","message":"anything"})");
  ASSERT_TRUE(named) << named.error().what();
  // The input has the id in upper case, so equality here is between UUID values and not between
  // texts.
  EXPECT_EQ(named->session_id, json::Uuid::parse(kSessionId));
  auto unnamed = read_thread_session_exists_response(R"({"message":"m","sessionId":null})");
  ASSERT_TRUE(unnamed);
  EXPECT_FALSE(unnamed->session_id);
  auto no_message = read_thread_session_exists_response(R"({"sessionId":null})");
  ASSERT_FALSE(no_message);
  EXPECT_EQ(no_message.error().message(), "missing field `message`");
}

}  // namespace
}  // namespace tessild::records
