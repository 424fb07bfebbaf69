#include "runtime/messages.hpp"

#include <algorithm>
#include <array>
#include <optional>

#include "base/overloaded.hpp"
#include "base/text.hpp"
#include "json/codec.hpp"
#include "json/reader.hpp"
#include "json/writer.hpp"

namespace tessild::runtime {

namespace {

constexpr std::array<std::string_view, 2> kTags = {"acp", "modelProbeRequest"};
constexpr std::size_t kModelProbeRequest = 1;

// The members that decide what a JSON-RPC message is and what it carries:
// given twice, nobody could tell which one counts.
constexpr std::array<std::string_view, 6> kJsonRpcMembers = {"jsonrpc", "id",     "method",
                                                             "params",  "result", "error"};

json::Read<ToRuntimeMessage> read_tagged(json::Value&& v) {
  auto* members = v.get_object();
  // Objects only: the gateway never sends the sequence form.
  if (!members)
    return json::failure(
        json::invalid_type(json::found(v), "internally tagged enum ToRuntimeMessage"));

  std::optional<std::size_t> tag;
  for (const auto& m : *members) {
    if (m.key != "type") continue;
    if (tag) return json::failure(json::duplicate_field("type"));
    const auto* name = m.value.get_string();
    if (!name) return json::failure(json::invalid_type(json::found(m.value), "variant identifier"));
    auto it = std::find(kTags.begin(), kTags.end(), *name);
    if (it == kTags.end()) return json::failure(json::unknown_variant(*name, kTags));
    tag = static_cast<std::size_t>(it - kTags.begin());
  }
  if (!tag) return json::failure(json::missing_field("type"));
  if (*tag == kModelProbeRequest) return ModelProbeRequest{};

  std::array<bool, kJsonRpcMembers.size()> seen{};
  for (const auto& m : *members) {
    auto it = std::find(kJsonRpcMembers.begin(), kJsonRpcMembers.end(), m.key);
    if (it == kJsonRpcMembers.end()) continue;
    auto& once = seen[static_cast<std::size_t>(it - kJsonRpcMembers.begin())];
    if (once) return json::failure(json::duplicate_field(m.key));
    once = true;
  }
  // Params and results travel on as arbitrary JSON values.
  v.collapse_duplicates();
  auto message = agent::acp::read_message(std::move(v));
  if (!message) return json::failure(std::move(message.error()));
  return Acp{std::move(*message)};
}

// One huge message should not make every later one reserve as much.
constexpr std::size_t kLargestGuess = 64 * 1024;

}  // namespace

json::Read<ToRuntimeMessage> read_to_runtime_message(std::string_view text) {
  json::Reader r(text);
  auto value = r.read_value();
  if (!value) return json::failure(std::move(value.error()));
  if (auto s = r.finish(); !s) return json::failure(std::move(s.error()));
  auto out = read_tagged(std::move(*value));
  if (!out) return json::failure(r.locate(std::move(out.error())));
  return out;
}

Status write_from_runtime_message(const FromRuntimeMessage& message, std::string& out) {
  out.clear();
  json::Writer w(out);
  w.begin_object();
  std::visit(overloaded{
                 [&](const Acp& acp) {
                   w.key("type").string("acp");
                   agent::acp::write_message_members(w, acp.message);
                 },
                 [&](const Event& event) {
                   w.key("type").string("event").key("event");
                   json::write(w, event.event);
                 },
                 [&](const ModelProbeResponse& response) {
                   w.key("type").string("modelProbeResponse").key("result");
                   agent::write_model_probe_result(w, response.result);
                 },
             },
             message);
  w.end_object();
  // The writer passes every byte of a string through but escapes control
  // characters, so the whole text is UTF-8 exactly when every string is.
  if (!text::is_valid_utf8(out)) return fail("a runtime message holds text that is not UTF-8");
  return Status{};
}

Result<std::string> write_from_runtime_message(const FromRuntimeMessage& message) {
  // Sized after the last message, so a run of similar messages costs one
  // allocation each, not a string's growth.
  thread_local std::size_t expected = 256;
  std::string out;
  out.reserve(expected);
  if (auto written = write_from_runtime_message(message, out); !written)
    return std::unexpected(std::move(written.error()));
  expected = std::min(out.size() + out.size() / 8, kLargestGuess);
  return out;
}

}  // namespace tessild::runtime
