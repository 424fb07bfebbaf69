/*
 * Turns rules written in JSON into `Rule` values and picks the one that answers a request. Parsing
 * checks member names, the action, the encoding and the piece size up front, so a mistyped
 * scenario fails when it is read and not in the middle of a test. `take` then walks the rules in
 * the order they were added and uses up their counts.
 */
#include "scenario.hpp"

#include <set>
#include <stdexcept>

#include "codec.hpp"
#include "gateway.hpp"

namespace fake_service {
namespace {

// Every member a rule may have, including those that parse_rule does not read itself, such as
// "on_ping" or "events"; they travel on in Answer::source. A new member has to be listed here or
// its rules are refused.
const std::set<std::string> kMembers = {
    "method",   "path",       "prefix",  "times",          "action",  "status",
    "reason",   "headers",    "body",    "body_b64",       "fill",    "encode",
    "chunks",   "chunks_b64", "cut",     "content_length", "raw",     "raw_b64",
    "delay_ms", "close",      "on_ping", "answer_close",   "echo",    "reading",
    "send",     "events",     "then",    "piece",          "chunked", "reads_between_writes"};

// The base64 form wins when both are given; with neither the result is empty.
std::string text_or_b64(const nlohmann::ordered_json& j, const char* text, const char* b64) {
  if (j.contains(b64)) return base64_decode(j.at(b64).get<std::string>());
  return j.value(text, std::string());
}

}  // namespace

Rule parse_rule(const nlohmann::ordered_json& j) {
  if (!j.is_object()) throw std::runtime_error("a rule is not an object: " + j.dump());
  // "cmd" and "id" are not rule members, so the "answer" command strips them before it calls this.
  for (const auto& [key, value] : j.items())
    if (!kMembers.contains(key)) throw std::runtime_error("unknown rule member \"" + key + "\"");

  Rule rule;
  if (j.contains("method")) rule.method = j.at("method").get<std::string>();
  if (j.contains("path")) rule.path = j.at("path").get<std::string>();
  if (j.contains("prefix")) rule.prefix = j.at("prefix").get<std::string>();
  if (j.contains("times")) rule.times = j.at("times").get<int>();

  Answer& a = rule.answer;
  a.source = j;
  a.action = j.value("action", std::string("respond"));
  if (a.action != "respond" && a.action != "close" && a.action != "hang" &&
      a.action != "websocket" && a.action != "stream")
    throw std::runtime_error("unknown action \"" + a.action + "\"");
  // An upgrade is accepted unless the rule answers with another status.
  a.status = j.value("status", a.action == "websocket" ? 101 : 200);
  if (a.action == "websocket") check_gateway_rule(j);
  if (j.contains("reason")) a.reason = j.at("reason").get<std::string>();
  // [[name, value], ...], or an object of them in order.
  const auto& headers = j.contains("headers") ? j.at("headers") : nlohmann::ordered_json::array();
  if (headers.is_object())
    for (const auto& [name, value] : headers.items())
      a.headers.emplace_back(name, value.get<std::string>());
  else
    for (const auto& h : headers)
      a.headers.emplace_back(h.at(0).get<std::string>(), h.at(1).get<std::string>());
  a.body = text_or_b64(j, "body", "body_b64");
  // Replaces any body given as text: a fill of 28 is the alphabet followed by "ab".
  if (j.contains("fill")) {
    auto n = j.at("fill").get<std::size_t>();
    a.body.resize(n);
    for (std::size_t i = 0; i < n; ++i) a.body[i] = static_cast<char>('a' + i % 26);
  }
  if (j.contains("encode")) {
    a.encode = j.at("encode").get<std::string>();
    if (*a.encode != "gzip" && *a.encode != "deflate")
      throw std::runtime_error("unknown encoding \"" + *a.encode + "\"");
  }
  if (j.contains("chunks") || j.contains("chunks_b64")) {
    // An empty list still counts as chunks: the answer is then just the closing zero chunk.
    a.chunks.emplace();
    if (j.contains("chunks_b64"))
      for (const auto& c : j.at("chunks_b64"))
        a.chunks->push_back(base64_decode(c.get<std::string>()));
    else
      for (const auto& c : j.at("chunks")) a.chunks->push_back(c.get<std::string>());
  }
  a.cut = j.value("cut", false);
  a.piece = j.value("piece", a.piece);
  // Server::respond steps through the body by this size, so zero would never reach the end.
  if (a.piece == 0) throw std::runtime_error("a piece of no bytes");
  a.chunked = j.value("chunked", false);
  if (j.contains("content_length")) a.content_length = j.at("content_length").get<std::size_t>();
  if (j.contains("raw") || j.contains("raw_b64")) a.raw = text_or_b64(j, "raw", "raw_b64");
  a.delay_ms = j.value("delay_ms", 0);
  a.close = j.value("close", false);
  return rule;
}

void Scenario::load(const nlohmann::ordered_json& file) {
  for (const auto& r : file.value("rules", nlohmann::ordered_json::array())) add(parse_rule(r));
}

// The query takes no part in matching: "/a?x=1" is compared as "/a". The answer is returned as a
// copy, so it stays valid while a slow answer is under way and commands add further rules.
std::optional<std::pair<std::size_t, Answer>> Scenario::take(const std::string& method,
                                                             const std::string& target) {
  std::string path = target.substr(0, target.find('?'));
  for (std::size_t i = 0; i < rules_.size(); ++i) {
    Rule& r = rules_[i];
    if (r.times && *r.times <= 0) continue;
    if (r.method && *r.method != method) continue;
    if (r.path && *r.path != path) continue;
    if (r.prefix && !path.starts_with(*r.prefix)) continue;
    // Counted down only once all the matches hold. A used-up rule stays in the list, so the
    // indexes in the log do not shift.
    if (r.times) --*r.times;
    return std::pair{i, r.answer};
  }
  return std::nullopt;
}

}  // namespace fake_service
