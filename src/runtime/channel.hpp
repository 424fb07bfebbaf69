// What the application holds of one runtime link. The transport serves
// these queues itself.
//
// Dropping `outgoing` closes the link in good order: what is queued is
// still sent, then the transport starts its closing handshake. The end of
// `incoming` tells the application that the link is gone. What it queues
// for the peer it charges to `backlog`, and it stops producing while the
// backlog is full.
#pragma once

#include <memory>

#include "base/async/queue.hpp"
#include "runtime/backlog.hpp"
#include "runtime/messages.hpp"

namespace tessild::runtime {

struct RuntimeChannel {
  async::Sender<FromRuntimeMessage> outgoing;
  async::Receiver<ToRuntimeMessage> incoming;
  // What is queued on `outgoing` and not written yet; none for a channel
  // without a bound.
  std::shared_ptr<LinkBacklog> backlog;
};

}  // namespace tessild::runtime
