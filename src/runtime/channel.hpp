// What the application holds of one runtime link, and the two pumps that
// join it to a transport that offers ports. The WebSocket transport serves
// the channel's queues itself, so its messages skip the pumps.
//
// Dropping `outgoing` closes the link in good order: what is queued is
// still sent, then the transport starts its closing handshake. The end of
// `incoming` tells the application that the link is gone.
#pragma once

#include <memory>
#include <optional>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "base/async/queue.hpp"
#include "base/report.hpp"
#include "runtime/messages.hpp"

namespace tessild::runtime {

struct RuntimeChannel {
  async::Sender<FromRuntimeMessage> outgoing;
  async::Receiver<ToRuntimeMessage> incoming;
};

// Where the outbound pump hands each message.
class OutgoingPort {
 public:
  virtual ~OutgoingPort() = default;
  // Fails with a text once the message cannot be taken; the pump then ends.
  virtual boost::asio::awaitable<Status> send(FromRuntimeMessage message) = 0;
};

// Where the inbound pump takes each message from.
class IncomingPort {
 public:
  virtual ~IncomingPort() = default;
  // The next message, or nothing once the transport has ended.
  virtual boost::asio::awaitable<std::optional<ToRuntimeMessage>> receive() = 0;
};

// An IncomingPort over the receiving end of a queue.
class QueueIncomingPort final : public IncomingPort {
 public:
  explicit QueueIncomingPort(async::Receiver<ToRuntimeMessage> messages)
      : messages_(std::move(messages)) {}
  boost::asio::awaitable<std::optional<ToRuntimeMessage>> receive() override {
    return messages_.receive();
  }

 private:
  async::Receiver<ToRuntimeMessage> messages_;
};

// Until the application's queue ends or the port refuses a message; the
// refusal's text is dropped.
boost::asio::awaitable<void> pump_outbound_messages(async::Receiver<FromRuntimeMessage> messages,
                                                    std::unique_ptr<OutgoingPort> port);
// Until the port ends or the application has dropped its receiver; the
// message that finds it gone is dropped.
boost::asio::awaitable<void> pump_inbound_messages(std::unique_ptr<IncomingPort> port,
                                                   async::Sender<ToRuntimeMessage> messages);

// Makes the application's two queues and starts both pumps on `ex`; they
// end through the cascades above, so no handle is kept.
RuntimeChannel open_runtime_channel(const boost::asio::any_io_executor& ex,
                                    std::unique_ptr<OutgoingPort> outgoing,
                                    std::unique_ptr<IncomingPort> incoming);

}  // namespace tessild::runtime
