/*
 * Checks the lists of agents and sessions that are read straight from JSON text. The tables go
 * through check_direct_cases, which reads the text, writes the value with json::to_text and reads
 * that again to confirm an equal record. A separate loop checks that the spellings of a bot id all
 * give the same UUID. Errors here are worded differently from those of the snapshot readers, for
 * example "null" in place of "unit value".
 */
#include "records/harness_lists.hpp"

#include <string>

#include "records/direct_cases.hpp"

namespace tessild::records {
namespace {

using testing::Case;

// Already in written form, with compact text, members in order and a lower-case id, so it serves
// as both input and expected output.
const std::string kAgent =
    R"({"bot_id":"67e55044-10b1-426f-9247-bb680e5fe0c8","name":"Scout","handle":"scout"})";

TEST(HarnessAgentList, ReadsArraysOfAgents) {
  // Whitespace around and inside the array is accepted, but other text after it is not. An agent
  // in array form with a fourth element fails with "trailing characters" and not with a length
  // error, while one that is too short does report its length.
  const Case cases[] = {
      {"[]", "[]"},
      {" [ ] \n", "[]"},
      {"[" + kAgent + "," +
           R"({"handle":"h","x":[1],"name":"n","bot_id":"{6F9619FF-8B86-D011-B42D-00C04FC964FF}"})" +
           "]",
       "[" + kAgent +
           R"(,{"bot_id":"6f9619ff-8b86-d011-b42d-00c04fc964ff","name":"n","handle":"h"}])"},
      // The array form of an agent.
      {R"([["67e55044-10b1-426f-9247-bb680e5fe0c8","Scout","scout"]])", "[" + kAgent + "]"},
      {R"([["67e55044-10b1-426f-9247-bb680e5fe0c8","Scout"]])",
       "error: invalid length 2, expected struct HarnessAgent with 3 elements*"},
      {R"([["67e55044-10b1-426f-9247-bb680e5fe0c8","Scout","scout",1]])",
       "error: trailing characters*"},
      // One bad agent fails the whole list.
      {"[" + kAgent + R"(,{"bot_id":"67e55044-10b1-426f-9247-bb680e5fe0c8","name":"Scout"}])",
       "error: missing field `handle`*"},
      {R"([{"bot_id":"67e55044-10b1-426f-9247-bb680e5fe0c8","name":"a","name":"b","handle":"h"}])",
       "error: duplicate field `name`*"},
      {R"([{"bot_id":"scout","name":"Scout","handle":"scout"}])", "error: UUID parsing failed: *"},
      // An answer that is no array.
      {kAgent, "error: invalid type: map, expected a sequence*"},
      {"null", "error: invalid type: null, expected a sequence*"},
      {"[]x", "error: trailing characters*"},
  };
  testing::check_direct_cases(cases, read_harness_agent_list);
}

TEST(HarnessAgentList, EveryUuidFormOfABotIdIsTheSameId) {
  for (const char* id :
       {"67e55044-10b1-426f-9247-bb680e5fe0c8", "67E55044-10B1-426F-9247-BB680E5FE0C8",
        "{67e55044-10b1-426f-9247-bb680e5fe0c8}", "urn:uuid:67e55044-10b1-426f-9247-bb680e5fe0c8",
        "67e5504410b1426f9247bb680e5fe0c8"}) {
    // The explicit std::string is needed because id is a plain char pointer, and two pointers
    // cannot be joined with +.
    auto list = read_harness_agent_list(std::string(R"([{"bot_id":")") + id +
                                        R"(","name":"Scout","handle":"scout"}])");
    // These two checks stop the test on failure, since the last one dereferences the list and
    // takes its first element.
    ASSERT_TRUE(list) << id << ": " << list.error().what();
    ASSERT_EQ(list->size(), 1u);
    EXPECT_EQ(list->front().bot_id.to_string(), "67e55044-10b1-426f-9247-bb680e5fe0c8") << id;
  }
}

const std::string kSession =
    R"({"session_id":"67e55044-10b1-426f-9247-bb680e5fe0c8",)"
    R"("bot_id":"6f9619ff-8b86-d011-b42d-00c04fc964ff","bot_name":"Scout","bot_handle":"scout",)"
    R"("name":"Fix the login","status":"no_messages","model":"opus","owner_id":"u-1",)"
    R"("created_at":"2026-01-02T03:04:05Z","modified_at":"2026-01-02T03:04:06.5Z"})";

TEST(HarnessSessionList, ReadsArraysOfSessionRows) {
  // Differs from kSession only in modified_at: a fraction of .5 is written with three digits as
  // .500, while a time without a fraction gets none.
  const std::string written_session =
      R"({"session_id":"67e55044-10b1-426f-9247-bb680e5fe0c8",)"
      R"("bot_id":"6f9619ff-8b86-d011-b42d-00c04fc964ff","bot_name":"Scout","bot_handle":"scout",)"
      R"("name":"Fix the login","status":"no_messages","model":"opus","owner_id":"u-1",)"
      R"("created_at":"2026-01-02T03:04:05Z","modified_at":"2026-01-02T03:04:06.500Z"})";
  // Replaces the first match in a copy of the session and wraps the result in an array. The text
  // to replace must occur in kSession, otherwise find returns npos and replace throws
  // std::out_of_range.
  auto with = [](std::string_view from, std::string_view to) {
    std::string s = kSession;
    s.replace(s.find(from), from.size(), to);
    return "[" + s + "]";
  };
  // The 13 skips "no_messages" with its two quotes, so the new status lands in the same place in
  // the expected text. Removing the status also removes its comma, which keeps the JSON valid and
  // leaves the missing field as the only fault.
  const Case cases[] = {
      {"[]", "[]"},
      {"[" + kSession + "," + kSession + "]", "[" + written_session + "," + written_session + "]"},
      // The status is the service's plain word, whatever it is.
      {with(R"("no_messages")", R"("event: acp_ready")"),
       "[" + written_session.substr(0, written_session.find(R"("no_messages")")) +
           R"("event: acp_ready")" +
           written_session.substr(written_session.find(R"("no_messages")") + 13) + "]"},
      {with(R"("opus")", "null"), "error: invalid type: null, expected a string*"},
      {with(R"("status":"no_messages",)", ""), "error: missing field `status`*"},
      {with(R"("u-1")", "7"), "error: invalid type: integer `7`, expected a string*"},
      {with(R"("2026-01-02T03:04:05Z")", R"("yesterday")"), "error: input contains invalid*"},
      {R"([["67e55044-10b1-426f-9247-bb680e5fe0c8","6f9619ff-8b86-d011-b42d-00c04fc964ff",)"
       R"("Scout","scout","Fix the login","no_messages","opus","u-1","2026-01-02T03:04:05Z",)"
       R"("2026-01-02T03:04:06.5Z"]])",
       "[" + written_session + "]"},
      {R"([["67e55044-10b1-426f-9247-bb680e5fe0c8"]])",
       "error: invalid length 1, expected struct HarnessSession with 10 elements*"},
      {kSession, "error: invalid type: map, expected a sequence*"},
  };
  testing::check_direct_cases(cases, read_harness_session_list);
}

}  // namespace
}  // namespace tessild::records
