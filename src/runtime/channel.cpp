/*
 * Joins an application to a pair of ports through two queues, one for each direction. A detached
 * coroutine owns each port and moves messages one at a time, in order, until its source ends or
 * its destination takes no more.
 */
#include "runtime/channel.hpp"

#include "base/async/task.hpp"

namespace tessild::runtime {

namespace asio = boost::asio;

asio::awaitable<void> pump_outbound_messages(async::Receiver<FromRuntimeMessage> messages,
                                             std::unique_ptr<OutgoingPort> port) {
  while (auto message = co_await messages.receive()) {
    auto sent = co_await port->send(std::move(*message));
    if (!sent) co_return;
  }
}

asio::awaitable<void> pump_inbound_messages(std::unique_ptr<IncomingPort> port,
                                            async::Sender<ToRuntimeMessage> messages) {
  while (auto message = co_await port->receive()) {
    if (!messages.send(std::move(*message))) co_return;
  }
}

RuntimeChannel open_runtime_channel(const asio::any_io_executor& ex,
                                    std::unique_ptr<OutgoingPort> outgoing,
                                    std::unique_ptr<IncomingPort> incoming) {
  auto [app_out_tx, app_out_rx] = async::make_queue<FromRuntimeMessage>();
  auto [app_in_tx, app_in_rx] = async::make_queue<ToRuntimeMessage>();
  async::spawn(ex, pump_outbound_messages(std::move(app_out_rx), std::move(outgoing))).detach();
  async::spawn(ex, pump_inbound_messages(std::move(incoming), std::move(app_in_tx))).detach();
  // The backlog is left null: the pumps discharge nothing, so a channel from here has no bound,
  // and its user must check the pointer before charging.
  return RuntimeChannel{std::move(app_out_tx), std::move(app_in_rx)};
}

}  // namespace tessild::runtime
