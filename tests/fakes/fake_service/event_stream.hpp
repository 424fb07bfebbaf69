// The fake's event streams (text/event-stream).
//
// A rule with "action": "stream" answers 200 with content-type
// text/event-stream in chunked coding and keeps the connection open. Its
// "events" are written at once, "encode": "gzip" compresses the body with a
// flush after every write, and "then" ends it as the command below does.
// Afterwards {"cmd":"stream", ...} acts on the newest open stream (or on
// "connection": N), one write a command:
//   "events": [{"data", "id", "event"} or a raw text, ...], "repeat": N
//       writes the list N times (1), as few large chunks; a repeated event
//       without "id" gets its repetition's number as its id;
//   "raw" or "raw_b64": bytes as they are (inside the coding);
//   "end": "fin" (the last chunk; a gzip body finished), "truncate" (the
//       last chunk with the gzip body unfinished), "cut" (half a chunk, then
//       close) or "reset" (close with a TCP reset).
// Not sending is the stall: nothing is written until the next command.
// Logs "stream_opened", then "stream_written" with the body bytes written
// so far after every command, "stream_blocked" with that count whenever a
// write has to wait for the client, and "stream_ended" with how; the
// client's close shows as "closed" by "client".
#pragma once

#include <boost/asio/awaitable.hpp>

#include <nlohmann/json.hpp>

#include "link.hpp"
#include "scenario.hpp"
#include "server.hpp"

namespace fake_service {

asio::awaitable<After> serve_event_stream(Link& link, int connection, const Answer& answer);

// Queues a "stream" command for its stream; throws when none is open.
void event_stream_command(const nlohmann::ordered_json& command);

}  // namespace fake_service
