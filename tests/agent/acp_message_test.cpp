/*
 * Pins down the text form of JSON-RPC messages and of the session schema. The message tests pass
 * lines through parse_message() or read_message() and compare the resulting value, its error or
 * what write_message() makes of it. The schema tests read responses from JSON values and write
 * their options out again through rewrite_options(). Most comparisons are of whole strings, so a
 * change in member order or in which members are left out fails them just as a wrong value does.
 */
#include <gtest/gtest.h>

#include "agent/acp/message.hpp"
#include "agent/acp/schema.hpp"
#include "json/reader.hpp"
#include "json/writer.hpp"

namespace tessild::agent::acp {
namespace {

// Each line is read and written again; the result always starts with jsonrpc, then the id if there
// is one. Absent params come back as null, the unknown member "extra" is dropped, and the id "7"
// stays a string while 7 stays a number. The id -9223372036854775808 is the smallest 64-bit
// integer and must survive unchanged.
TEST(AcpMessage, WritesBackWhatItReadInTheFixedOrder) {
  struct Case {
    const char* line;
    const char* written;
  };
  const Case cases[] = {
      {R"({"params":{},"method":"session/prompt","id":7,"jsonrpc":"2.0"})",
       R"({"jsonrpc":"2.0","id":7,"method":"session/prompt","params":{}})"},
      {R"({"jsonrpc":"2.0","id":"7","method":"m"})",
       R"({"jsonrpc":"2.0","id":"7","method":"m","params":null})"},
      {R"({"jsonrpc":"2.0","method":"session/update","params":null,"extra":1})",
       R"({"jsonrpc":"2.0","method":"session/update","params":null})"},
      {R"({"jsonrpc":"2.0","id":null,"error":{"message":"Internal error","code":-32603}})",
       R"({"jsonrpc":"2.0","id":null,"error":{"code":-32603,"message":"Internal error"}})"},
      {R"({"jsonrpc":"2.0","id":3,"result":null})", R"({"jsonrpc":"2.0","id":3,"result":null})"},
      {R"({"jsonrpc":"2.0","id":4,"error":{"code":-32000,"message":"x","data":[1]}})",
       R"({"jsonrpc":"2.0","id":4,"error":{"code":-32000,"message":"x","data":[1]}})"},
      {R"({"method":"a\"\u0001","id":"q\\","jsonrpc":"2.0"})",
       R"({"jsonrpc":"2.0","id":"q\\","method":"a\"\u0001","params":null})"},
      {R"({"jsonrpc":"2.0","id":-9223372036854775808,"result":{"a":[]}})",
       R"({"jsonrpc":"2.0","id":-9223372036854775808,"result":{"a":[]}})"},
  };
  for (const auto& c : cases) {
    auto message = parse_message(c.line);
    // ASSERT stops the whole table at the first unreadable line, since there would be no message
    // to write; a mere difference in text lets the other cases run.
    ASSERT_TRUE(message) << c.line << ": " << message.error().what();
    EXPECT_EQ(write_message(*message), c.written) << c.line;
  }
}

// A message is written into an object that may hold members already.
TEST(AcpMessage, MembersFollowThoseWrittenBefore) {
  const char* lines[] = {
      R"({"jsonrpc":"2.0","id":"7","method":"m","params":[1]})",
      R"({"jsonrpc":"2.0","method":"n"})",
      R"({"jsonrpc":"2.0","id":3,"result":true})",
      R"({"jsonrpc":"2.0","id":null,"error":{"code":1,"message":"e","data":{}}})",
  };
  for (const char* line : lines) {
    auto message = parse_message(line);
    ASSERT_TRUE(message) << line;
    std::string out;
    json::Writer w(out);
    // The object already holds "type", so the members must be written with a comma before the
    // first of them and without braces of their own.
    w.begin_object().key("type").string("acp");
    write_message_members(w, *message);
    w.end_object();
    // substr(1) cuts the opening brace off the message written alone. For id 3 the expected text
    // is {"type":"acp","jsonrpc":"2.0","id":3,"result":true}.
    EXPECT_EQ(out, R"({"type":"acp",)" + write_message(*message).substr(1)) << line;
  }
}

// Read from a value whose names are not collapsed, as the link may hand it.
TEST(AcpMessage, ANameGivenTwiceCountsByItsLastValue) {
  // The first values would give another outcome: version "1.0" alone is refused, id would be 1 and
  // params [1]. By the last ones it is version "2.0", id 2 and {"p":2}; method stands only once.
  auto value = json::parse(
      R"({"jsonrpc":"1.0","id":1,"method":"a","params":[1],"jsonrpc":"2.0","id":2,"params":{"p":2}})");
  ASSERT_TRUE(value);
  const Message expected = Request{RequestId(std::int64_t{2}), "a", *json::parse(R"({"p":2})")};
  // Reads the value as an lvalue first, because the second read may take its contents away. Both
  // ways of reading must choose the same members.
  auto copied = read_message(*value);
  ASSERT_TRUE(copied) << copied.error().what();
  EXPECT_EQ(*copied, expected);
  auto moved = read_message(std::move(*value));
  ASSERT_TRUE(moved) << moved.error().what();
  EXPECT_EQ(*moved, expected);
  auto response = json::parse(R"({"jsonrpc":"2.0","id":1,"result":1,"result":2})");
  ASSERT_TRUE(response);
  EXPECT_EQ(read_message(*response),
            Message(Response{RequestId(std::int64_t{1}), *json::parse("2")}));
}

TEST(AcpMessage, RefusesWhatIsNoJsonRpcMessage) {
  struct Case {
    const char* line;
    const char* error;  // empty: any error
  };
  // The first cases break the shape: neither method nor outcome, result and error together, method
  // beside result, no members, no object. The later ones break a single member:
  // 9223372036854775808 is one more than the largest signed 64-bit id, 1.5 is no integer, and
  // 4294967296 is 2^32, too large for a 32-bit code.
  const Case cases[] = {
      {R"({"jsonrpc":"2.0","id":1})", "invalid JSON-RPC message"},
      {R"({"jsonrpc":"2.0","id":1,"result":1,"error":{"code":1,"message":"m"}})",
       "invalid JSON-RPC message"},
      {R"({"jsonrpc":"2.0","method":"m","result":1})", "invalid JSON-RPC message"},
      {R"({})", "invalid JSON-RPC message"},
      {R"([])", "invalid JSON-RPC message"},
      {R"({"jsonrpc":"2.0","method":"m","params":5})",
       "JSON-RPC params must be an object or array"},
      {R"({"method":"m"})", ""},
      {R"({"jsonrpc":"1.0","method":"m"})", ""},
      {R"({"jsonrpc":"2.0","id":9223372036854775808,"method":"m"})", ""},
      {R"({"jsonrpc":"2.0","id":1.5,"method":"m"})", ""},
      {R"({"jsonrpc":"2.0","id":1,"error":{"code":4294967296,"message":"m"}})", ""},
      {"not json", ""},
  };
  for (const auto& c : cases) {
    auto message = parse_message(c.line);
    ASSERT_FALSE(message) << c.line;
    // Looks at the first character, so an empty text skips the comparison and only the refusal
    // itself is checked.
    if (*c.error) {
      EXPECT_EQ(message.error().message(), c.error) << c.line;
    }
  }
}

TEST(AcpMessage, InternalErrorCarriesItsTextAsData) {
  auto e = Error::internal("Process exited with exit code: 4");
  EXPECT_EQ(e.code, -32603);
  EXPECT_EQ(e.message, "Internal error");
  // data_text() gives a pointer, so it is checked here before the next line dereferences it.
  ASSERT_NE(e.data_text(), nullptr);
  EXPECT_EQ(*e.data_text(), "Process exited with exit code: 4");
  EXPECT_EQ(e.what(), "Internal error: Process exited with exit code: 4");
  // An error without data is written without a "data" member, not with a null one.
  EXPECT_EQ(write_message(Response{RequestId(std::int64_t{2}), Error::method_not_found()}),
            R"({"jsonrpc":"2.0","id":2,"error":{"code":-32601,"message":"Method not found"}})");
}

TEST(AcpSchema, RequestParamsHoldExactlyWhatTheProbeSends) {
  // The capabilities are spelled out as false instead of being left out, and mcpServers is written
  // even when empty; the agent is sent exactly this text.
  EXPECT_EQ(to_json(InitializeRequest{}).dump(),
            R"({"protocolVersion":1,"clientCapabilities":{"fs":{"readTextFile":false,)"
            R"("writeTextFile":false},"terminal":false}})");
  EXPECT_EQ(to_json(NewSessionRequest{"/work/x"}).dump(), R"({"cwd":"/work/x","mcpServers":[]})");
}

// Reads a session/new response and writes its options back as one JSON array, so that a test sees
// both what the reader kept and how the writer orders it. It uses EXPECT because the ASSERT macros
// cannot be used in a function that returns a value.
std::string rewrite_options(const char* answer) {
  auto value = json::parse(answer);
  EXPECT_TRUE(value);
  auto response = read_new_session_response(*value);
  EXPECT_TRUE(response) << response.error().what();
  std::string out;
  json::Writer w(out);
  w.begin_array();
  for (const auto& option : response->config_options) write_session_config_option(w, option);
  w.end_array();
  return out;
}

TEST(AcpSchema, ConfigOptionsAreRewrittenInTheFixedMemberOrder) {
  // The input shuffles the members on purpose. "x" and "unknown" vanish, _meta is kept and moves
  // to the end, and the unlisted category "_mine" passes through. In the group, {"bad":1} is
  // dropped while its neighbour "V" and the group itself stay.
  EXPECT_EQ(
      rewrite_options(
          R"({"sessionId":"s","configOptions":[)"
          R"({"_meta":{"k":1},"options":[{"name":"A","value":"a","description":"d","x":1}],)"
          R"("currentValue":"a","type":"select","category":"model","description":"D",)"
          R"("name":"Model","id":"model","unknown":true},)"
          R"({"type":"boolean","currentValue":false,"name":"Fast","id":"fast","category":"_mine"},)"
          R"({"id":"g","name":"G","type":"select","currentValue":"v",)"
          R"("options":[{"group":"grp","name":"Grp","options":[{"value":"v","name":"V"},{"bad":1}]}]}]})"),
      R"([{"id":"model","name":"Model","description":"D","category":"model","type":"select",)"
      R"("currentValue":"a","options":[{"value":"a","name":"A","description":"d"}],"_meta":{"k":1}},)"
      R"({"id":"fast","name":"Fast","category":"_mine","type":"boolean","currentValue":false},)"
      R"({"id":"g","name":"G","type":"select","currentValue":"v",)"
      R"("options":[{"group":"grp","name":"Grp","options":[{"value":"v","name":"V"}]}]}])");
}

TEST(AcpSchema, LenientMembersAndUnreadableOptions) {
  // A description of the wrong type counts as absent; an option without a
  // name, one of an unknown type and a boolean holding a text are left out.
  EXPECT_EQ(rewrite_options(R"({"sessionId":"s","configOptions":[)"
                            R"({"id":"a","name":"A","description":5,"category":null,)"
                            R"("type":"boolean","currentValue":true,"_meta":null},)"
                            R"({"id":"b","type":"boolean","currentValue":true},)"
                            R"({"id":"c","name":"C","type":"slider","currentValue":1},)"
                            R"({"id":"d","name":"D","type":"boolean","currentValue":"yes"}]})"),
            R"([{"id":"a","name":"A","type":"boolean","currentValue":true}])");
  // A missing list and a null one both read as no options, not as an error.
  EXPECT_EQ(rewrite_options(R"({"sessionId":"s"})"), "[]");
  EXPECT_EQ(rewrite_options(R"({"sessionId":"s","configOptions":null})"), "[]");
  // sessionId is required even when there are options to report. Likewise an initialize answer
  // needs protocolVersion, while agentCapabilities may be absent.
  EXPECT_FALSE(read_new_session_response(*json::parse(R"({"configOptions":[]})")));
  EXPECT_FALSE(read_initialize_response(*json::parse(R"({"agentCapabilities":{}})")));
  EXPECT_TRUE(read_initialize_response(*json::parse(R"({"protocolVersion":1})")));
}

}  // namespace
}  // namespace tessild::agent::acp
