// What the fake service answers: rules read from the scenario file and
// added by commands, tried in order for every request.
//
// A rule is one JSON object: the match members, then the answer members.
//   match:  "method", "path" (the target without its query, exactly) and
//           "prefix" (the path starts with it), each optional; "times": how
//           many requests the rule answers (unlimited when absent).
//   answer: "action": "respond" (the default), "close" (close the
//           connection without an answer), "hang" (never answer, keep
//           the connection until the client closes it), "websocket"
//           (upgrade it; gateway.hpp) or "stream" (an event stream, with
//           "events" and "then": event_stream.hpp);
//           "status" (200), "reason" (the standard phrase),
//           "headers": [[name, value], ...] in order (or an object),
//           "body" or "body_b64", or "fill": a body of that many bytes
//           ('a' + i % 26), "encode": "gzip" or "deflate" (adds
//           content-encoding),
//           "chunks" or "chunks_b64": the body in chunked transfer coding,
//           one chunk each, with "cut": true sending only half of the last
//           chunk and then closing,
//           "content_length": the declared length, when it is to differ from
//           the body: below it, only that much of the body is sent; above
//           it, the connection closes after the body,
//           "raw" or "raw_b64": bytes written as they are in place of an
//           answer,
//           "piece": the bytes of each write of a body (64 KiB),
//           "chunked": true sends "body" or "fill" in chunked transfer
//           coding, one chunk for each piece,
//           "delay_ms": a wait before answering,
//           "close": true closes the connection after the answer.
// The scenario file is {"rules": [rule, ...]}. A request that no rule
// matches gets 404 with the body "no scripted answer".
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace fake_service {

struct Answer {
  std::string action = "respond";
  int status = 200;
  std::optional<std::string> reason;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::optional<std::string> encode;
  std::optional<std::vector<std::string>> chunks;
  bool cut = false;
  std::size_t piece = 64 * 1024;
  bool chunked = false;
  std::optional<std::size_t> content_length;
  std::optional<std::string> raw;
  int delay_ms = 0;
  bool close = false;
  // The rule as it was written, for actions that read members of their own.
  nlohmann::ordered_json source;
};

struct Rule {
  std::optional<std::string> method;
  std::optional<std::string> path;
  std::optional<std::string> prefix;
  std::optional<int> times;
  Answer answer;
};

// Throws std::runtime_error naming what is wrong.
Rule parse_rule(const nlohmann::ordered_json& j);

class Scenario {
 public:
  void load(const nlohmann::ordered_json& file);
  void add(Rule rule) { rules_.push_back(std::move(rule)); }

  // The first rule that matches and is not used up, with its index.
  std::optional<std::pair<std::size_t, Answer>> take(const std::string& method,
                                                     const std::string& target);

 private:
  std::vector<Rule> rules_;
};

}  // namespace fake_service
