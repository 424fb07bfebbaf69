// The fake gateway's upgrade, which the link's connect step is checked
// against.
#include <gtest/gtest.h>
#include <boost/asio/io_context.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/websocket/stream.hpp>

#include "support/fake_service.hpp"

namespace tessild::runtime {
namespace {

namespace asio = boost::asio;
namespace websocket = boost::beast::websocket;
using test_support::FakeService;
using test_support::Json;
using tcp = asio::ip::tcp;

struct Upgrade {
  boost::system::error_code error;
  int status = 0;
  std::string body;
};

Upgrade upgrade(const FakeService& fake, const std::string& target) {
  asio::io_context io;
  websocket::stream<tcp::socket> ws(io);
  ws.next_layer().connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), fake.port()));
  websocket::response_type response;
  Upgrade out;
  ws.handshake(response, "127.0.0.1", target, out.error);
  out.status = response.result_int();
  out.body = response.body();
  return out;
}

// Written by hand, so the order on the wire is the test's own.
TEST(FakeGateway, LogsTheUpgradeTargetAndHeadersInOrder) {
  FakeService fake(test_support::FAKE_SERVICE_PROGRAM,
                   {.scenario = {{"rules",
                                  {{{"prefix", "/runtime/"},
                                    {"action", "websocket"},
                                    {"headers", {{"x-gateway", "fake"}}}}}}}});
  asio::io_context io;
  tcp::socket socket(io);
  socket.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), fake.port()));
  const std::string request =
      "GET /runtime/ws?session=s1 HTTP/1.1\r\n"
      "Host: 127.0.0.1\r\n"
      "X-First: 1\r\n"
      "Upgrade: websocket\r\n"
      "Connection: Upgrade\r\n"
      "x-second: two words\r\n"
      "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
      "Sec-WebSocket-Version: 13\r\n"
      "X-First: again\r\n"
      "\r\n";
  asio::write(socket, asio::buffer(request));
  std::string answer;
  asio::read_until(socket, asio::dynamic_buffer(answer), "\r\n\r\n");
  EXPECT_TRUE(answer.starts_with("HTTP/1.1 101 ")) << answer;
  EXPECT_NE(answer.find("Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n"),
            std::string::npos)
      << answer;
  EXPECT_NE(answer.find("x-gateway: fake\r\n"), std::string::npos) << answer;

  auto logged = fake.wait_for_event("upgrade");
  ASSERT_TRUE(logged);
  EXPECT_EQ((*logged)["target"], "/runtime/ws?session=s1");
  EXPECT_EQ((*logged)["status"], 101);
  EXPECT_EQ((*logged)["headers"], Json::parse(R"([["Host","127.0.0.1"],["X-First","1"],
      ["Upgrade","websocket"],["Connection","Upgrade"],["x-second","two words"],
      ["Sec-WebSocket-Key","dGhlIHNhbXBsZSBub25jZQ=="],["Sec-WebSocket-Version","13"],
      ["X-First","again"]])"));
}

TEST(FakeGateway, AScriptedStatusRefusesTheUpgrade) {
  FakeService fake(test_support::FAKE_SERVICE_PROGRAM);
  struct Case {
    int status;
    const char* body;
  };
  for (const Case c : {Case{401, "token expired"}, Case{503, "draining"}, Case{200, ""}}) {
    fake.answer({{"path", "/runtime/ws"},
                 {"action", "websocket"},
                 {"status", c.status},
                 {"body", c.body},
                 {"times", 1}});
    auto answer = upgrade(fake, "/runtime/ws");
    EXPECT_EQ(answer.error, websocket::error::upgrade_declined) << c.status;
    EXPECT_EQ(answer.status, c.status);
    EXPECT_EQ(answer.body, c.body);
  }
  EXPECT_TRUE(fake.wait_for_request(3));
  EXPECT_TRUE(fake.events("upgrade").empty());
}

}  // namespace
}  // namespace tessild::runtime
