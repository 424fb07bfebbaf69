// The fake service's WebSocket gateway: a rule with "action": "websocket"
// upgrades the request it matches. Beast makes the server side of the
// handshake; from then on the gateway reads and writes raw frames, so a
// script decides whether pings are answered and a Close is returned, and
// can send bytes no WebSocket server would.
//
// Rule members of its own (besides "status", "reason", "headers" and
// "body", which answer in place of the upgrade when "status" is not 101):
//   "headers" on a 101 are added to the upgrade's answer, in order;
//   "on_ping": "pong" (the default), "binary" (an empty Binary frame in its
//   place) or "nothing"; "answer_close": false leaves a Close unanswered
//   (else it is returned and the sending side shut); "echo": true sends
//   every Text frame back; "reading": false reads nothing until a ws_read;
//   "reads_between_writes": true reads nothing while a frame is being
//   written; "send": [frame, ...] written after the upgrade.
// A frame to send is an object:
//   "opcode": "text" (the default), "binary", "ping", "pong", "close",
//   "continuation" or a number; "text" or "payload_b64", then "fill": that
//   many bytes ('a' + i % 26), then "text_after"; for a close, "code" goes
//   first; "fin": false clears FIN; "mask": true masks it as a client
//   would; "length": the declared payload length, when it is to differ;
//   "cut": only the first that many bytes of the frame are written;
//   "raw" or "raw_b64": bytes written as they are in place of a frame.
//
// Commands (each may name its "connection"; else the last upgraded one):
//   {"cmd":"ws_send", <frame>}      queues a frame;
//   {"cmd":"ws_mode", "on_ping", "answer_close", "echo",
//     "reads_between_writes"}  changes how it
//     answers; "read_raw": true reads raw, without pongs or a Close reply;
//   {"cmd":"ws_stop_reading"} and {"cmd":"ws_read"}  stop and resume
//     reading (after the read under way);
//   {"cmd":"ws_shutdown"}           ends the sending side (a TCP FIN) once
//     what is queued is written;
//   {"cmd":"ws_reset"}              resets the connection at once.
// Log: "upgrade" (connection, seq, target, headers in order, status),
// then "frame" for each frame read (connection, opcode, fin, masked,
// payload or payload_b64, and a Close's code and reason), "ws_written"
// (connection, bytes) once each queued frame is on the socket, and
// "ws_closed" (connection, code) at the end: the code of the first Close
// read, 1005 for one without a code, 1006 when none was read, as a
// gateway's side reports the close; and "end" when reading met the end:
// "eof" (over TLS after the peer's close_notify), "truncated" (a TLS
// stream cut without one) or the error's text.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>
#include <nlohmann/json.hpp>

#include "link.hpp"
#include "scenario.hpp"

namespace fake_service {

class WsConnection;

class Gateway {
 public:
  // Upgrades the request on `link` as `rule` says, then serves frames
  // until the connection ends; true when the gateway ended it. `headers`
  // are the request's as logged, `pending` the bytes read past it.
  asio::awaitable<bool> serve(
      Link& link, int connection, int seq,
      const boost::beast::http::request<boost::beast::http::string_body>& request,
      const nlohmann::ordered_json& headers, const Answer& rule, std::string pending);

  // A ws_* command; throws std::runtime_error naming what is wrong.
  void command(const std::string& cmd, const nlohmann::ordered_json& args);

 private:
  std::map<int, std::weak_ptr<WsConnection>> live_;
  int last_ = 0;
};

// Checks a rule's gateway members, so a bad script fails when it is read.
void check_gateway_rule(const nlohmann::ordered_json& rule);

}  // namespace fake_service
