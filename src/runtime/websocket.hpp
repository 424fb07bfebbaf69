// The WebSocket transport behind a RuntimeChannel: one socket task that
// owns the open client stream and both of the channel's queues, keeps the
// link alive with pings and drops it when it falls silent.
#pragma once

#include <chrono>
#include <cstddef>
#include <string_view>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/beast/websocket/stream.hpp>

#include "base/async/clock.hpp"
#include "runtime/channel.hpp"
#include "runtime/corked_stream.hpp"

namespace tessild::runtime {

// The largest message read; a larger one ends the link.
inline constexpr std::size_t kMaxMessageBytes = std::size_t{64} << 20;

// After a Close the stream writes of its own (a message over the limit, a
// broken frame) the peer is read out, so that the connection is not reset
// under it before it reads the Close: until it ends the stream (after its
// own Close), for as long as a gateway takes to finish a large message over
// a fast link and answer. What is read is thrown away.
inline constexpr std::chrono::seconds kReadOutTime{2};
inline constexpr std::size_t kReadOutBytes = std::size_t{256} << 20;

using PlainWebSocket = boost::beast::websocket::stream<boost::asio::ip::tcp::socket>;
using TlsWebSocket =
    boost::beast::websocket::stream<boost::asio::ssl::stream<boost::asio::ip::tcp::socket>>;

// The link's own streams: while messages queue up, the transport holds
// their frames back and sends them together.
using CorkedPlainWebSocket =
    boost::beast::websocket::stream<CorkedStream<boost::asio::ip::tcp::socket>>;
using CorkedTlsWebSocket = boost::beast::websocket::stream<
    CorkedStream<boost::asio::ssl::stream<boost::asio::ip::tcp::socket>>>;

struct TransportOptions {
  async::ClockRef clock;
  // The most read out after a Close of the stream's own.
  std::size_t read_out_bytes = kReadOutBytes;
};

// The stream's settings for the runtime link: no compression (so none is
// offered in the handshake), one frame per message, messages up to
// kMaxMessageBytes, none of the stream's own timeouts or idle pings, and
// masks from the secure generator. Call before the handshake.
template <class NextLayer>
void configure_websocket(boost::beast::websocket::stream<NextLayer>& ws);

// Takes the client stream after a successful handshake and starts the
// socket task on a strand of the stream's executor; nothing else touches
// the stream from then on. Once the task has ended, the next message sent
// is lost and later sends fail. Cannot fail.
template <class NextLayer>
RuntimeChannel spawn_websocket_transport(boost::beast::websocket::stream<NextLayer> ws,
                                         TransportOptions options);

extern template void configure_websocket(PlainWebSocket&);
extern template void configure_websocket(TlsWebSocket&);
extern template RuntimeChannel spawn_websocket_transport(PlainWebSocket, TransportOptions);
extern template RuntimeChannel spawn_websocket_transport(TlsWebSocket, TransportOptions);
extern template void configure_websocket(CorkedPlainWebSocket&);
extern template void configure_websocket(CorkedTlsWebSocket&);
extern template RuntimeChannel spawn_websocket_transport(CorkedPlainWebSocket, TransportOptions);
extern template RuntimeChannel spawn_websocket_transport(CorkedTlsWebSocket, TransportOptions);

}  // namespace tessild::runtime
