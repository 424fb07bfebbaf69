// The session id a conversation thread's trigger asks for.
#pragma once

#include "json/uuid.hpp"

namespace tessild::daemon {

// The session of `bot` in `thread`: the name-based UUID (version 5, SHA-1)
// with the bot as namespace and the thread's 16 bytes as name. The same
// trigger delivered twice asks for the same session.
json::Uuid thread_session_id(const json::Uuid& bot, const json::Uuid& thread);

}  // namespace tessild::daemon
