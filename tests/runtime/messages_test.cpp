/*
 * Checks the translation between JSON text frames and the typed messages exchanged with the
 * gateway. Reading gives a typed message or an error that carries both a bare message and a
 * position; writing gives the text or an error sentence. The reader's table compares messages by
 * writing them out again, so a fault in the writer can also make the reader's tests fail. The
 * writer has its own table, built from typed values without the reader, which helps to tell which
 * side broke.
 */
#include <string>

#include <gtest/gtest.h>

#include "runtime/messages.hpp"

namespace tessild::runtime {
namespace {

using agent::acp::Message;
using agent::acp::Notification;
using agent::acp::Request;
using agent::acp::RequestId;
using agent::acp::Response;

// How a read message is told in the table: an "acp" message by the text the
// machine would write for it, a probe request by a fixed word.
std::string shown(const ToRuntimeMessage& m) {
  // The probe has to be sorted out first, because std::get<Acp> below throws when the message
  // holds anything else.
  if (std::holds_alternative<ModelProbeRequest>(m)) return "probe";
  auto written = write_from_runtime_message(std::get<Acp>(m));
  // A write error is returned as text, so the comparison in the table fails with the reason in
  // view.
  return written ? *written : "unwritable: " + written.error().sentence();
}

// The brackets are balanced, as in "[[]]" for a depth of 2, so a refusal can only come from the
// depth and not from broken syntax.
std::string nested(int depth) {
  return std::string(static_cast<std::size_t>(depth), '[') +
         std::string(static_cast<std::size_t>(depth), ']');
}

// The members decide the kind of an acp message: a method with an id is a request, a method
// without one a notification, and an id with a result or an error a response. Ids keep their JSON
// type, so 7 and "7" stay different and null is allowed. A null result is still a result, not a
// missing one.
TEST(RuntimeMessageReader, ReadsWhatTheGatewaySends) {
  struct Case {
    std::string frame;
    std::string read;
  };
  // Each row pairs a frame with the text expected after reading it and writing it back. The two
  // differ where reading normalizes: "type" moves to the front, unknown members vanish, and a
  // request without params comes back with "params":null. A probe request ignores its other
  // members altogether, so its repeated "id" does no harm.
  const Case cases[] = {
      {R"({"type":"acp","jsonrpc":"2.0","id":7,"method":"session/prompt","params":{}})",
       R"({"type":"acp","jsonrpc":"2.0","id":7,"method":"session/prompt","params":{}})"},
      {R"({"type":"acp","jsonrpc":"2.0","id":"7","method":"session/prompt","params":{}})",
       R"({"type":"acp","jsonrpc":"2.0","id":"7","method":"session/prompt","params":{}})"},
      {R"({"type":"acp","jsonrpc":"2.0","id":null,"error":{"code":-32603,"message":"x"}})",
       R"({"type":"acp","jsonrpc":"2.0","id":null,"error":{"code":-32603,"message":"x"}})"},
      {R"({"type":"acp","jsonrpc":"2.0","id":3,"result":null})",
       R"({"type":"acp","jsonrpc":"2.0","id":3,"result":null})"},
      // "type" anywhere; null params count as none and are written back.
      {R"({"jsonrpc":"2.0","method":"session/cancel","params":null,"type":"acp"})",
       R"({"type":"acp","jsonrpc":"2.0","method":"session/cancel","params":null})"},
      {R"({"method":"m","type":"acp","jsonrpc":"2.0","id":1})",
       R"({"type":"acp","jsonrpc":"2.0","id":1,"method":"m","params":null})"},
      {R"({"type":"acp","jsonrpc":"2.0","method":"m","params":[1]})",
       R"({"type":"acp","jsonrpc":"2.0","method":"m","params":[1]})"},
      // Other members are dropped, and may repeat.
      {R"({"type":"acp","x":1,"jsonrpc":"2.0","x":2,"id":1,"result":{"a":[]},"extra":{}})",
       R"({"type":"acp","jsonrpc":"2.0","id":1,"result":{"a":[]}})"},
      // Inside params a repeated key keeps its first place and last value.
      {R"({"type":"acp","jsonrpc":"2.0","method":"m","params":{"a":1,"b":2,"a":3}})",
       R"({"type":"acp","jsonrpc":"2.0","method":"m","params":{"a":3,"b":2}})"},
      {R"({"type":"acp","jsonrpc":"2.0","id":-9223372036854775808,"result":1})",
       R"({"type":"acp","jsonrpc":"2.0","id":-9223372036854775808,"result":1})"},
      {R"({"type":"acp","jsonrpc":"2.0","id":1,"error":{"code":-32800,"message":"c"}})",
       R"({"type":"acp","jsonrpc":"2.0","id":1,"error":{"code":-32800,"message":"c"}})"},
      {R"({"type":"acp","jsonrpc":"2.0","id":1,"error":{"code":7,"message":"c","data":[]}})",
       R"({"type":"acp","jsonrpc":"2.0","id":1,"error":{"code":7,"message":"c","data":[]}})"},
      {"\t{\"type\":\"modelProbeRequest\"} \r\n\t", "probe"},
      {R"({"type":"modelProbeRequest","id":1,"id":2,"anything":[{}]})", "probe"},
  };
  for (const auto& c : cases) {
    auto m = read_to_runtime_message(c.frame);
    ASSERT_TRUE(m) << c.frame << ": " << m.error().what();
    EXPECT_EQ(shown(*m), c.read) << c.frame;
  }
}

// Covers broken JSON, a bad tag, and members that are missing, repeated, of the wrong type or in a
// combination that fits no message kind. Two rows sit one past a limit: the id 9223372036854775808
// exceeds a signed 64-bit integer, and the error code 2147483648 a signed 32-bit one. Whitespace
// around a frame is limited to what JSON allows, so a form feed counts as trailing characters.
TEST(RuntimeMessageReader, RefusesMalformedFrames) {
  struct Case {
    std::string frame;
    std::string error;  // the message without its position; empty: any
  };
  const Case cases[] = {
      {R"({"type":"acp","jsonrpc":"2.0","id":1})", "invalid JSON-RPC message"},
      {R"({"type":"acp","jsonrpc":"2.0","id":1,"result":1,"error":{"code":1,"message":"m"}})",
       "invalid JSON-RPC message"},
      {R"({"type":"acp","jsonrpc":"2.0","method":"m","result":1})", "invalid JSON-RPC message"},
      {R"({"type":"acp"})", "invalid JSON-RPC message"},
      {R"({"type":"acp","method":"m"})", "missing field `jsonrpc`"},
      {R"({"type":"acp","jsonrpc":"1.0","method":"m"})", ""},
      {R"({"jsonrpc":"1.0","method":"m","type":"acp"})", ""},
      {R"({"type":"acp","jsonrpc":"2.0","method":"m","params":5})",
       "JSON-RPC params must be an object or array"},
      {R"({"type":"acp","jsonrpc":"2.0","id":9223372036854775808,"method":"m"})", ""},
      {R"({"type":"acp","jsonrpc":"2.0","id":1.5,"method":"m"})", ""},
      {R"({"type":"acp","jsonrpc":"2.0","id":true,"method":"m"})", ""},
      {R"({"type":"acp","jsonrpc":"2.0","id":[],"method":"m"})", ""},
      {R"({"type":"acp","jsonrpc":"2.0","id":{},"method":"m"})", ""},
      {R"({"type":"acp","jsonrpc":"2.0","id":1,"error":{"code":2147483648,"message":"m"}})", ""},
      {R"({"type":"acp","jsonrpc":"2.0","id":1,"method":"m","id":2})", "duplicate field `id`"},
      {R"({"type":"acp","jsonrpc":"2.0","jsonrpc":"2.0","method":"m"})",
       "duplicate field `jsonrpc`"},
      {R"({"type":"acp","jsonrpc":"2.0","method":"m","params":{},"params":[]})",
       "duplicate field `params`"},
      // The tag is settled first, wherever the other faults stand.
      {R"({"id":1,"id":2,"type":"x"})",
       "unknown variant `x`, expected `acp` or `modelProbeRequest`"},
      {R"({"jsonrpc":"2.0","method":"m"})", "missing field `type`"},
      {R"({"type":"acp","jsonrpc":"2.0","method":"m","type":"acp"})", "duplicate field `type`"},
      {R"({"type":5})", "invalid type: integer `5`, expected variant identifier"},
      {R"({"type":null})", "invalid type: unit value, expected variant identifier"},
      {"[]", "invalid type: sequence, expected internally tagged enum ToRuntimeMessage"},
      {R"(["modelProbeRequest"])",
       "invalid type: sequence, expected internally tagged enum ToRuntimeMessage"},
      {R"("acp")",
       "invalid type: string \"acp\", expected internally tagged enum ToRuntimeMessage"},
      {R"({"type":"modelProbeRequest"} {"type":"modelProbeRequest"})", "trailing characters"},
      {"{\"type\":\"modelProbeRequest\"}\f", "trailing characters"},
      {R"({"type":"acp","jsonrpc":"2.0","method":"m","params":)" + nested(200) + "}",
       "recursion limit exceeded"},
      {"", "EOF while parsing a value"},
      {R"({"type":"acp",)", ""},
  };
  for (const auto& c : cases) {
    auto m = read_to_runtime_message(c.frame);
    // The text after the assertion is evaluated only when it fails, which is just when m holds a
    // message to dereference.
    ASSERT_FALSE(m) << c.frame << " read as " << shown(*m);
    if (!c.error.empty()) {
      EXPECT_EQ(m.error().message(), c.error) << c.frame;
    }
  }
}

TEST(RuntimeMessageReader, ErrorsNameWhereTheReaderStopped) {
  auto m = read_to_runtime_message(R"({"type":"acp"})");
  ASSERT_FALSE(m);
  // The frame is 14 characters long, so column 14 is its closing brace: only there is it known
  // that no further member will come. what() is the bare message() followed by this position.
  EXPECT_EQ(m.error().what(), "invalid JSON-RPC message at line 1 column 14");
}

// Builds an option with its optional members filled in, but gives only the second of its two
// choices a description. The writer's table can thus show both a description that is written and
// one that is left out.
agent::acp::SessionConfigOption select_option() {
  agent::acp::SessionConfigOption o;
  o.id = "model";
  o.name = "Model";
  o.description = "Which model answers";
  o.category = "model";
  // The select's members are not nested when written: "type":"select", "currentValue" and
  // "options" stand directly in the option's own object.
  o.kind = agent::acp::SessionConfigSelect{
      "fast", std::vector<agent::acp::SessionConfigSelectOption>{{"fast", "Fast", {}, {}},
                                                                 {"deep", "Deep", "slow", {}}}};
  o.meta = json::Value::object({{"k", 1}});
  return o;
}

// The text is compared exactly, so the order of members is part of what is checked. Absent values
// are not treated alike: a notification without params writes "params":null, while an error
// without data leaves the member out. Event names given through other() are escaped as JSON
// strings, and a probe error is written as a sentence rather than a code.
TEST(RuntimeMessageWriter, WritesEveryKindInItsOrder) {
  auto params = json::Value::object();
  struct Case {
    FromRuntimeMessage message;
    std::string written;
  };
  const Case cases[] = {
      {Acp{Request{RequestId(std::int64_t{7}), "session/prompt", params}},
       R"({"type":"acp","jsonrpc":"2.0","id":7,"method":"session/prompt","params":{}})"},
      {Acp{Request{RequestId(std::string("7")), "session/prompt", params}},
       R"({"type":"acp","jsonrpc":"2.0","id":"7","method":"session/prompt","params":{}})"},
      {Acp{Notification{"session/cancel", std::nullopt}},
       R"({"type":"acp","jsonrpc":"2.0","method":"session/cancel","params":null})"},
      {Acp{Response{RequestId(nullptr), agent::acp::Error{-32603, "x", std::nullopt}}},
       R"({"type":"acp","jsonrpc":"2.0","id":null,"error":{"code":-32603,"message":"x"}})"},
      {Acp{Response{RequestId(std::int64_t{3}), json::Value()}},
       R"({"type":"acp","jsonrpc":"2.0","id":3,"result":null})"},
      {Event{records::RuntimeEvent::acp_ready()}, R"({"type":"event","event":"acp_ready"})"},
      {Event{records::RuntimeEvent::disconnected()}, R"({"type":"event","event":"disconnected"})"},
      {Event{records::RuntimeEvent::reload_required()},
       R"({"type":"event","event":"reload_required"})"},
      {Event{records::RuntimeEvent::other("warm \"up\"\n")},
       R"({"type":"event","event":"warm \"up\"\n"})"},
      {ModelProbeResponse{agent::ModelProbeResult::error(agent::ModelProbeError::TimedOut)},
       R"({"type":"modelProbeResponse","result":{"status":"error",)"
       R"("message":"the ACP model probe timed out"}})"},
      {ModelProbeResponse{agent::ModelProbeResult::available({select_option()})},
       R"({"type":"modelProbeResponse","result":{"status":"available","configOptions":[)"
       R"({"id":"model","name":"Model","description":"Which model answers","category":"model",)"
       R"("type":"select","currentValue":"fast","options":[{"value":"fast","name":"Fast"},)"
       R"({"value":"deep","name":"Deep","description":"slow"}],"_meta":{"k":1}}]}})"},
  };
  for (const auto& c : cases) {
    auto written = write_from_runtime_message(c.message);
    ASSERT_TRUE(written) << c.written << ": " << written.error().sentence();
    EXPECT_EQ(*written, c.written);
  }
}

// Each message kind gets a different sort of bad text: 0xff never occurs in UTF-8, 0xc3 opens a
// two-byte sequence that is cut short, and ed a0 80 would encode the surrogate U+D800. The writer
// must fail instead of replacing the bytes, and the error sentence is the same for all three.
TEST(RuntimeMessageWriter, RefusesTextThatIsNotUtf8) {
  const FromRuntimeMessage cases[] = {
      Event{records::RuntimeEvent::other("ready\xff")},
      Acp{Notification{"session/\xc3", std::nullopt}},
      ModelProbeResponse{agent::ModelProbeResult{std::string("probe \xed\xa0\x80 failed")}},
  };
  for (const auto& message : cases) {
    auto written = write_from_runtime_message(message);
    // Here too, *written is reached only if the write wrongly succeeded and there is text to show.
    ASSERT_FALSE(written) << *written;
    EXPECT_EQ(written.error().sentence(), "a runtime message holds text that is not UTF-8");
  }
}

}  // namespace
}  // namespace tessild::runtime
