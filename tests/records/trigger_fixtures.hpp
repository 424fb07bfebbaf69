// Small records in their written form, for the tests of the records that
// embed them: the persons, snapshots and discussion of the trigger model.
// Each reads as it stands and is written back unchanged.
#pragma once

#define U1 "67e55044-10b1-426f-9247-bb680e5fe0c8"
#define U2 "6f9619ff-8b86-d011-b42d-00c04fc964ff"
#define TS "2024-05-01T12:00:00Z"

#define PERSON R"({"id":"u1","name":"Ada"})"
#define SURFACE R"({"type":"channel","id":")" U1 R"(","channel_type":"public"})"
#define REPLY R"({"kind":"thread","root_id":")" U1 R"("})"
#define THREAD R"({"root_id":")" U1 R"(","messages":[],"messages_omitted":true})"

// The members of a discussion context without its optional ones.
#define DISCUSSION_MEMBERS                                                       \
  R"("surface":)" SURFACE R"(,"prompt_message_id":")" U2 R"(","sender":)" PERSON \
  R"(,"reply_target":)" REPLY
#define DISCUSSION "{" DISCUSSION_MEMBERS "}"

#define TASK R"({"id":"T-7","title":"Fix","markdown":"m"})"
#define DOCUMENT R"({"id":"d1","name":"Spec","file_type":"pdf"})"
#define EMAIL                                                                            \
  R"({"thread_id":")" U1 R"(","subject":"s","from":"a@x.io","to":[],"received_at":")" TS \
  R"(","body":"b"})"
#define CALL_STARTED \
  R"({"id":")" U1 R"(","started_at":")" TS R"(","started_by":)" PERSON R"(,"participants":[]})"
#define CALL                                                      \
  R"({"id":")" U1 R"(","started_at":")" TS R"(","ended_at":")" TS \
  R"(","participants":[],"transcript_omitted":false})"
#define DELIVERY R"({"event":"push"})"
#define PULL_REQUEST R"({"url":"https://x.io/pr/1","github_login":"ada"})"
