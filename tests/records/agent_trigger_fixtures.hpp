// The posted messages and a context of the agent-trigger bodies in their
// written form: each reads as it stands and is written back unchanged.
#pragma once

#include "records/trigger_fixtures.hpp"

#define POSTED                                                                                  \
  R"({"parent":{"type":"channel","id":")" U1 R"("},"message_id":")" U2                          \
  R"(","thread_id":null,"root_id":")" U1 R"(","sender":"tessil|ada@x.io","triggered_by":null,)" \
  R"("content":"hi","mentions":[],"attachments":[],"created_at":")" TS R"("})"
#define CHANNEL_POSTED                                                                         \
  R"({"channel_id":")" U1 R"(","message_id":")" U2                                             \
  R"(","thread_id":null,"sender":"tessil|ada@x.io","triggered_by":null,)"                      \
  R"("channel_type":"public","content":"hi","mentions":[],"attachments":[],"created_at":")" TS \
  R"("})"
#define CONTEXT R"({"kind":"requested","requested_by":)" PERSON R"(,"requested_at":")" TS R"("})"
